// Quote storms: past the processing queues' bound, posts of a record that is already waiting join
// that revaluation, which values the newest quote; results keep their order; clean-up discards the
// waiting posts and their marks. A quote write never waits for a running revaluation.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Polling.h"
#include "tests/library/EngineTestSupport.h"
#include "tests/library/ValuationSeam.h"

using namespace enginetest;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kThreads = 4;
constexpr std::uint64_t kBound = 8;

std::mutex g_valuedMutex;
std::vector<double> g_valued;  // the bid each delivered result was valued with, in delivery order

// The value is the bid the revaluation read at its start.
void BidValuation(CBaseOptionRecord& record, const DateTime&) { record.m_pData->m_theo = record.GetQuote().bid; }

void CollectResult(CBaseOptionRecord*, const MqnFullCalcMessage& result) {
    std::lock_guard<std::mutex> lock(g_valuedMutex);
    g_valued.push_back(result.theo);
}

std::vector<double> Valued() {
    std::lock_guard<std::mutex> lock(g_valuedMutex);
    return g_valued;
}

std::uint64_t Sum(std::uint64_t (CProcessingThread::*count)() const) {
    std::uint64_t total = 0;
    for (unsigned i = 0; i < kThreads; ++i)
        total += (g_calcThreads[i].*count)();
    return total;
}

// One option attached to its underlying, revalued by BidValuation into CollectResult, on a pool
// of four threads whose queues merge past kBound.
class QueueBound : public ::testing::Test {
protected:
    void SetUp() override {
        testaid::g_valuation = BidValuation;
        CGlobalSettings::pfOptionPostProcess = CollectResult;
        g_valued.clear();
        m_underlying = MakeUnderlying("ABC");
        m_option = MakeOption("ABC", Date(2024, 7, 19), 100.0, 'c');
        ASSERT_EQ(Attach(*m_underlying, *m_option), 0);
        SetProcessingQueueBound(kBound);
    }
    void TearDown() override {
        TerminateProcessingThreads();
        PurgeProcessingQueues();
        SetProcessingQueueBound(CProcessingThread::kDefaultQueueBound);
        CGlobalSettings::pfOptionPostProcess = nullptr;
        testaid::g_valuation = testaid::LibraryValuation;
    }
    void QuoteAndPost(double bid) {
        Quote(*m_option, bid, bid + 0.1, 100.0);
        DistributeRecordToProcessingThread(m_option.get());
    }
    // Distinct records, kBound for each slot: every queue at its bound.
    void FillQueues() {
        for (std::uint64_t i = 0; i < kThreads * kBound; ++i) {
            m_fillers.push_back(std::make_unique<ActionRecord>());
            DistributeRecordToProcessingThread(m_fillers.back().get());
        }
    }
    // Returns once every post made so far was taken: one more record on each slot, run.
    static bool WaitForQueues() {
        std::vector<std::unique_ptr<ActionRecord>> last;
        for (unsigned i = 0; i < kThreads; ++i) {
            last.push_back(std::make_unique<ActionRecord>());
            g_calcThreads[i].process(last.back().get());
        }
        // The count is the last thing a revaluation of the record touches.
        return testaid::eventually([&] {
            for (const auto& record : last)
                if (record->m_updates.load() != 1)
                    return false;
            return true;
        }, 30s, 1ms);
    }
    bool FillersRan() const {
        for (const auto& filler : m_fillers)
            if (filler->m_updates.load() != 1)
                return false;
        return true;
    }

    std::unique_ptr<CBaseUnderlyingRecord> m_underlying;
    std::unique_ptr<CBaseOptionRecord> m_option;
    std::vector<std::unique_ptr<ActionRecord>> m_fillers;
};

}  // namespace

TEST_F(QueueBound, PostsPastTheBoundJoinTheWaitingRevaluationWhichValuesTheNewestQuote) {
    ASSERT_EQ(StartProcessingThreads(kThreads), kThreads);
    // Every thread held busy, every queue at its bound behind it.
    Gate gate;
    std::atomic<int> held{0};
    std::vector<std::unique_ptr<ActionRecord>> blockers;
    for (unsigned i = 0; i < kThreads; ++i) {
        blockers.push_back(std::make_unique<ActionRecord>([&] {
            held.fetch_add(1);
            gate.Wait();
        }));
        DistributeRecordToProcessingThread(blockers.back().get());
    }
    ASSERT_TRUE(testaid::eventually([&] { return held.load() == static_cast<int>(kThreads); }, 30s, 1ms));
    FillQueues();
    const std::uint64_t postedBefore = Sum(&CProcessingThread::PostedCount);

    constexpr int kQuotes = 1000;
    Logging::Capture log;
    for (int i = 1; i <= kQuotes; ++i)
        QuoteAndPost(i);
    // The first merge is logged at once; the others wait for the next line, seconds later.
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"\n[warning]processing queues at their bound: 1 posts joined their record's "
                                        "waiting revaluation"}));
    // One post queued for the option, whatever the number of its quotes.
    EXPECT_EQ(Sum(&CProcessingThread::PostedCount), postedBefore + 1);
    EXPECT_EQ(Sum(&CProcessingThread::MergedCount), static_cast<std::uint64_t>(kQuotes - 1));
    EXPECT_LE(Sum(&CProcessingThread::QueuedCount), kThreads * kBound + 1);

    gate.Open();
    ASSERT_TRUE(WaitForQueues());
    EXPECT_TRUE(FillersRan());
    EXPECT_EQ(Valued(), (std::vector<double>{kQuotes}));
}

TEST_F(QueueBound, BelowTheBoundEveryQuoteIsOneRevaluationAndResultsKeepTheirOrder) {
    ASSERT_EQ(StartProcessingThreads(kThreads), kThreads);
    // Far below the bound: no post merges.
    SetProcessingQueueBound(1u << 20);
    constexpr int kQuotes = 2000;
    for (int i = 1; i <= kQuotes; ++i)
        QuoteAndPost(i);
    ASSERT_TRUE(testaid::eventually([&] { return Valued().size() == static_cast<std::size_t>(kQuotes); }, 30s, 1ms));
    EXPECT_EQ(Sum(&CProcessingThread::MergedCount), 0u);
    const std::vector<double> valued = Valued();
    for (std::size_t i = 1; i < valued.size(); ++i)
        ASSERT_LE(valued[i - 1], valued[i]) << "result " << i << " left before an older one";
    EXPECT_EQ(valued.back(), kQuotes);
}

TEST_F(QueueBound, AStormAgainstASmallBoundStaysInOrderAndEndsOnTheNewestQuote) {
    ASSERT_EQ(StartProcessingThreads(kThreads), kThreads);
    SetProcessingQueueBound(1);
    // Other records keep the queues near their bound while the option's quotes stream.
    std::vector<std::unique_ptr<ActionRecord>> others;
    for (int i = 0; i < 16; ++i)
        others.push_back(std::make_unique<ActionRecord>([] { std::this_thread::yield(); }));
    constexpr int kQuotes = 20000;
    for (int i = 1; i <= kQuotes; ++i) {
        QuoteAndPost(i);
        DistributeRecordToProcessingThread(others[static_cast<std::size_t>(i) % others.size()].get());
    }
    // Each queue at most its bound plus one post per record.
    EXPECT_LE(g_calcThreads[0].QueuedCount(), 1u + 1u + others.size());
    ASSERT_TRUE(testaid::eventually([&] {
        const std::vector<double> valued = Valued();
        return !valued.empty() && valued.back() == kQuotes;
    }, 30s, 1ms));
    ASSERT_TRUE(WaitForQueues());  // the other records are still posted
    const std::vector<double> valued = Valued();
    EXPECT_GT(Sum(&CProcessingThread::MergedCount), 0u);
    EXPECT_LT(valued.size(), static_cast<std::size_t>(kQuotes));
    for (std::size_t i = 1; i < valued.size(); ++i)
        ASSERT_LE(valued[i - 1], valued[i]) << "result " << i;
}

TEST_F(QueueBound, CleanUpDiscardsTheWaitingPostsAndTheirMarks) {
    // Queues without threads: nothing is taken until they start again.
    ASSERT_EQ(StartProcessingThreads(kThreads), kThreads);
    TerminateProcessingThreads();
    PurgeProcessingQueues();
    FillQueues();
    for (int i = 1; i <= 10; ++i)
        QuoteAndPost(i);
    EXPECT_EQ(Sum(&CProcessingThread::MergedCount), 9u);

    DiscardQueuedRecords();
    // The option's waiting post was discarded with its mark: the next quote is queued anew,
    // although the queues still hold the discarded posts.
    QuoteAndPost(11);
    EXPECT_EQ(Sum(&CProcessingThread::MergedCount), 9u);
    ASSERT_EQ(StartProcessingThreads(kThreads), kThreads);
    ASSERT_TRUE(WaitForQueues());
    EXPECT_EQ(Valued(), (std::vector<double>{11}));
    for (const auto& filler : m_fillers)
        EXPECT_EQ(filler->m_updates.load(), 0);
}

namespace {

Gate* g_heldValuation = nullptr;
std::atomic<int> g_valuationsEntered{0};

// The first revaluation reads its quote, then holds on (with the record lock) until released.
void HeldBidValuation(CBaseOptionRecord& record, const DateTime& now) {
    const bool first = g_valuationsEntered.fetch_add(1) == 0;
    BidValuation(record, now);
    if (first)
        g_heldValuation->Wait();
}

}  // namespace

TEST_F(QueueBound, AQuoteIsStoredWhileTheOptionsRevaluationRunsAndValuedByTheNext) {
    Gate release;
    g_heldValuation = &release;
    testaid::g_valuation = HeldBidValuation;
    ASSERT_EQ(StartProcessingThreads(kThreads), kThreads);
    QuoteAndPost(1);
    ASSERT_TRUE(testaid::eventually([] { return g_valuationsEntered.load() == 1; }, 30s, 1ms));

    // The writer returns although the revaluation holds the record.
    std::atomic<bool> stored{false};
    std::thread writer([&] {
        QuoteAndPost(2);
        stored = true;
    });
    const bool storedWhileHeld = testaid::eventually([&] { return stored.load(); }, 30s, 1ms);
    release.Open();
    writer.join();
    EXPECT_TRUE(storedWhileHeld);

    // The held revaluation kept the quote of its start; the next one values the new quote.
    ASSERT_TRUE(testaid::eventually([] { return Valued().size() == 2; }, 30s, 1ms));
    EXPECT_EQ(Valued(), (std::vector<double>{1, 2}));
}
