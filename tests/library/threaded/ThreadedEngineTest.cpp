// Threaded scenarios of the engine; the suites are named Threaded* so the thread-sanitizer run
// repeats them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "tests/common/Polling.h"
#include "tests/library/EngineTestSupport.h"
#include "tests/library/ValuationSeam.h"

using namespace enginetest;
using namespace std::chrono_literals;

namespace {

// A record that works for a while on its own fields, so that a freed one is noticed.
std::atomic<int> g_inFlight{0};
std::atomic<int> g_revalued{0};
class BusyRecord : public IRecord {
public:
    void Update(int) override {
        g_inFlight.fetch_add(1);
        for (int i = 0; i < 2000; ++i)
            m_work[i % 16] += i;
        g_inFlight.fetch_sub(1);
        g_revalued.fetch_add(1);
    }
    volatile long m_work[16] = {};
};

}  // namespace

TEST(ThreadedCleanUp, QueuedWorkNeverRunsAfterItAndTheRunningRevaluationFinishesFirst) {
    ASSERT_EQ(StartProcessingThreads(4), 4u);
    std::vector<std::unique_ptr<BusyRecord>> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(std::make_unique<BusyRecord>());
    const int posts = 4000;
    for (int i = 0; i < posts; ++i)
        DistributeRecordToProcessingThread(records[static_cast<std::size_t>(i) % records.size()].get());
    ASSERT_TRUE(testaid::eventually([] { return g_revalued.load() > 0; }, 30s, 1ms));

    DiscardQueuedRecords();
    EXPECT_EQ(g_inFlight.load(), 0);
    const int revaluedBefore = g_revalued.load();
    records.clear();  // what is still queued points at freed records

    // A post after the clean-up runs once every earlier post of its slot was taken.
    std::atomic<int> sentinels{0};
    ActionRecord sentinel([&] { sentinels.fetch_add(1); });
    for (unsigned i = 0; i < 4; ++i)
        g_calcThreads[i].process(&sentinel);
    ASSERT_TRUE(testaid::eventually([&] { return sentinels.load() == 4; }, 30s, 1ms));
    EXPECT_EQ(g_revalued.load(), revaluedBefore);
    EXPECT_LE(revaluedBefore, posts);
    TerminateProcessingThreads();
    PurgeProcessingQueues();
}

namespace {

constexpr int kStrikes = 50;
constexpr int kRounds = 40;

std::atomic<int> g_optionResults{0};
std::atomic<int> g_underlyingResults{0};
std::atomic<int> g_overlaps{0};
std::atomic<double> g_lastCarry{0.0};

void OnResult(const MqnFullCalcMessage*, int kind, int index, long long) {
    if (kind == 11) {
        g_underlyingResults.fetch_add(1);
        return;
    }
    // As the service does: read the option's inputs from inside the callback.
    if (CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByIndex(index)) {
        boost::shared_lock<SharedMutex> lock(record->m_lock);
        volatile double S = record->m_calcInputs.S;
        (void)S;
    }
    g_optionResults.fetch_add(1);
}

// The group search of a revaluation, checking that no two revaluations of one record overlap.
void SearchingValuation(CBaseOptionRecord& record, const DateTime& now) {
    static std::atomic<int> inside[1024];
    if (inside[record.GetOptionId()].fetch_add(1) != 0)
        g_overlaps.fetch_add(1);
    const double carry = record.m_pOptionGroup->GetImpliedRate(now);
    std::vector<double> amounts, times;
    record.m_pOptionGroup->GetPricingSchedule(amounts, times);
    int future = 0;
    double first = 0.0;
    record.m_pOptionGroup->GetModelDividendInfo(future, first);
    record.m_calcInputs.T = record.GetWeightedTimeToExpiration(now);
    const OptionQuote quote = record.GetQuote();
    record.m_calcInputs.S = quote.underlyingCalcPrice;
    record.m_calcInputs.b = carry;
    record.m_pData->m_theo = quote.bid + carry;
    g_lastCarry = carry;
    inside[record.GetOptionId()].fetch_sub(1);
}

int Dividends(const char*, const MqnSimpleDate&, const MqnSimpleDate&, MqnDividendData* out, int) {
    out[0].amount = 0.5;
    out[0].date = {2024, 3, 1};
    return 1;
}

}  // namespace

TEST(ThreadedEngine, QuotesPostedWhileThreadsRevalueAndSearchTheGroup) {
    SetFlatRates(0.05, 0.01);
    CGlobalClock::ResetToDate(2024, 1, 2);
    CGlobalSettings::pfOptionPostProcess = OptionPostProcess;
    CGlobalSettings::pfUnderlyingPostProcess = UnderlyingPostProcess;
    g_ClientCallback = OnResult;
    testaid::g_valuation = SearchingValuation;

    auto u = MakeUnderlying("ABC");
    u->UpgradeToOptionableUnderlying();
    u->pfDiviCallback = Dividends;
    std::vector<std::unique_ptr<CBaseOptionRecord>> options;
    for (int i = 0; i < kStrikes; ++i)
        for (char right : {'c', 'p'}) {
            options.push_back(MakeOption("ABC", Date(2024, 7, 19), 75.0 + i, right));
            options.back()->SetForeignID(static_cast<long long>(options.size()));
            ASSERT_EQ(Attach(*u, *options.back()), 0);
            options.back()->Publish();  // found by its index in the result callback
        }
    u->LoadPendingDividends();
    ASSERT_EQ(StartProcessingThreads(4), 4u);

    // A reader on another thread, as the reading exports are.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            double bid, ask, last;
            u->GetNbboPrcices(bid, ask, last);
            CBaseOptionRecord* found = u->GetOptionRecordByRootExpiryStrikeType("ABC", Date(2024, 7, 19), 100.0, 1);
            if (found) {
                boost::shared_lock<SharedMutex> record(found->m_lock);
                boost::shared_lock<SharedMutex> structure(u->m_lock);
                volatile double t = found->GetWeightedTimeToExpiration(DateTime(2024, 1, 2, 12, 0, 0));
                (void)t;
            }
        }
    });

    int underlyingPosts = 0;
    for (int round = 0; round < kRounds; ++round) {
        CGlobalClock::SetTimeOfDay(100000000u + static_cast<std::uint32_t>(round) * 1000u);
        const double spot = 100.0 + 0.01 * round;
        u->SetBidAsk(spot - 0.01, spot + 0.01);
        u->UpdateUnderlyingCalcPrice(2);
        DistributeRecordToProcessingThread(u.get());
        ++underlyingPosts;
        for (std::size_t k = 0; k < options.size(); ++k) {
            CBaseOptionRecord& o = *options[k];
            const double strike = o.m_pData->m_strike;
            // Puts a little cheaper than calls: a forward above the spot, a positive carry.
            const double intrinsic = o.IsCall() ? std::max(spot - strike, 0.0) : std::max(strike - spot, 0.0) - 0.1;
            // As the message handler writes it: while a revaluation of the option may run.
            const double calcPrice = u->GetCalculationPrice();
            o.SetQuote(intrinsic + 1.0 + 0.001 * round, intrinsic + 1.1 + 0.001 * round, 0.0, &calcPrice);
            DistributeRecordToProcessingThread(&o);
        }
        if (round % 8 == 0) {
            u->RefreshDividends();
            PurgeProcessingQueues();  // as every disconnection does, with the threads running
        }
    }
    const int optionPosts = kRounds * static_cast<int>(options.size());
    EXPECT_TRUE(testaid::eventually([&] { return g_optionResults.load() == optionPosts; }, 30s, 1ms));
    EXPECT_TRUE(testaid::eventually([&] { return g_underlyingResults.load() == underlyingPosts; }, 30s, 1ms));
    done = true;
    reader.join();
    EXPECT_EQ(g_overlaps.load(), 0);
    EXPECT_GT(g_lastCarry.load(), 0.0);  // the search found strikes to imply from
    TerminateProcessingThreads();
    PurgeProcessingQueues();
    testaid::g_valuation = testaid::LibraryValuation;
}

namespace {

// Each revaluation stamps its own number into the value; the first delivery holds on a while,
// long enough for the second revaluation, started on another thread meanwhile, to value if it
// could, and notes how many had valued by its end.
std::atomic<int> g_valuations{0};
std::atomic<int> g_valuedDuringFirstDelivery{-1};
std::mutex g_deliveredMutex;
std::vector<double> g_delivered;

void NumberedValuation(CBaseOptionRecord& record, const DateTime&) {
    record.m_pData->m_theo = static_cast<double>(g_valuations.fetch_add(1) + 1);
}

void SlowFirstDelivery(const MqnFullCalcMessage* message, int kind, int, long long) {
    if (kind != 12)
        return;
    if (message->theo == 1.0) {
        testaid::eventually([] { return g_valuations.load() >= 2; }, 200ms, 1ms);
        g_valuedDuringFirstDelivery = g_valuations.load();
    }
    std::lock_guard<std::mutex> lock(g_deliveredMutex);
    g_delivered.push_back(message->theo);
}

}  // namespace

TEST(ThreadedResultOrder, EachRevaluationDeliversItsOwnResultInTheRecordsOrder) {
    CGlobalSettings::pfOptionPostProcess = OptionPostProcess;
    g_ClientCallback = SlowFirstDelivery;
    testaid::g_valuation = NumberedValuation;
    auto u = MakeUnderlying("ABC");
    auto call = MakeOption("ABC", Date(2024, 7, 19), 100.0, 'c');
    ASSERT_EQ(Attach(*u, *call), 0);

    std::thread first([&] { call->Update(0); });
    ASSERT_TRUE(testaid::eventually([] { return g_valuations.load() >= 1; }, 30s, 1ms));
    std::thread second([&] { call->Update(0); });
    first.join();
    second.join();

    // The second result waited for the first, and neither carries the other's value; the second
    // revaluation changed nothing of the record while the first result was delivered (its callback
    // reads the inputs of its own valuation).
    EXPECT_EQ(g_delivered, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(g_valuedDuringFirstDelivery.load(), 1);
    testaid::g_valuation = testaid::LibraryValuation;
    g_ClientCallback = nullptr;
}
