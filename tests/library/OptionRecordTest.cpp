/*
 * Checks an option record first alone, then attached to an underlying: how it is found by id, how
 * its contract text, times and rates are read, how a call and its put imply a stock price, and how
 * an update locks, values and delivers. The StrikePair fixture supplies an attached call and put
 * half a year from expiry. The update test puts a probe in place of the valuation and a receiver
 * behind the client callback; both write to file-level globals, which the test reads once Update
 * returns. Rates, clock and hooks are process-wide, so they are set before the calls that depend
 * on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "tests/common/LogCapture.h"
#include "tests/library/EngineTestSupport.h"
#include "tests/library/ValuationSeam.h"

using namespace enginetest;

TEST(OptionRecord, ForeignIdsMapToTheLatestRecord) {
    Logging::Capture log;
    CBaseOptionRecord first;
    first.Publish();
    // Taken after Publish, so the comparison below shows the effect of SetForeignID(-1) alone.
    const std::size_t mapped = CBaseOptionRecord::s_mapForeignToRecordIds.Size();
    first.SetForeignID(-1);
    EXPECT_TRUE(log.contains("\n[warning]wrong foreign id for option " + std::to_string(first.GetOptionId())));
    EXPECT_EQ(CBaseOptionRecord::s_mapForeignToRecordIds.Size(), mapped);
    // -1 is also the lookup's answer for an unknown id, so it can never name a record.
    EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(-1), -1);
    EXPECT_EQ(first.GetForeignID(), -1);

    // The record is already published, so the id is mapped at once; an unpublished record's id
    // waits for Publish.
    first.SetForeignID(77);
    EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(77), first.GetOptionId());
    CBaseOptionRecord second;
    // Ids run on by one, which holds here because no other record is created between the two.
    EXPECT_EQ(second.GetOptionId(), first.GetOptionId() + 1);
    // Not published yet: the id stays with the first record until the second is.
    second.SetForeignID(77);
    EXPECT_EQ(CBaseOptionRecord::GetRecordByForeignId(77), &first);
    second.Publish();
    EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(77), second.GetOptionId());
    EXPECT_EQ(CBaseOptionRecord::GetRecordByForeignId(77), &second);
    EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(78), -1);
    EXPECT_EQ(CBaseOptionRecord::GetRecordByForeignId(78), nullptr);
}

TEST(OptionRecord, ContainerSlotHoldsTheRecordFromItsPublicationToItsEnd) {
    int index;
    {
        CBaseOptionRecord record;
        index = record.GetOptionId();
        EXPECT_EQ(CBaseOptionRecord::GetRecordByIndex(index), nullptr);
        record.Publish();
        EXPECT_EQ(CBaseOptionRecord::GetRecordByIndex(index), &record);
    }
    // Leaving the scope destroyed the record, and its slot must read null rather than keep a
    // dangling pointer.
    EXPECT_EQ(CBaseOptionRecord::GetRecordByIndex(index), nullptr);
    EXPECT_EQ(CBaseOptionRecord::GetRecordByIndex(-1), nullptr);
    // No record has been given this id yet, so it stands for a lookup past the newest one.
    EXPECT_EQ(CBaseOptionRecord::GetRecordByIndex(index + 1), nullptr);
}

TEST(OptionRecord, ContractTextIsReadBoundedAndStoredTerminated) {
    CBaseOptionRecord record;
    const char root[5] = {'A', 'B', 'C', 'D', 'E'};  // a five-character root has no terminator
    char symbol[20];
    std::memset(symbol, 'S', sizeof symbol);  // no terminator within 20
    record.SetContract(root, symbol, 1, Date(2024, 3, 15), 50.0, 'p');
    EXPECT_STREQ(record.m_pData->m_root, "ABCDE");
    // Of the 20 characters 15 are kept; strlen can stop there only because a terminator was stored
    // after them.
    EXPECT_EQ(std::strlen(record.m_pData->m_underlyingSymbol), 15u);
    EXPECT_EQ(record.m_nonStandard, 1);
    EXPECT_FALSE(record.IsCall());
}

TEST(OptionRecord, WeightedTimeEndsAtTheExpiryMoment) {
    auto option = MakeOption("ABC", Date(2024, 3, 15), 100.0, 'c');
    // Without a group the expiry moment is 16:00 on the expiry date.
    EXPECT_GT(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 15, 15, 59, 59)), 0.0);
    // One second is 1/86400 of a day, about 3.2e-8 of a year, so a tolerance of 1e-12 still tells
    // single seconds apart.
    EXPECT_NEAR(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 15, 15, 59, 59)), 1.0 / 86400 / 365, 1e-12);
    EXPECT_EQ(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 15, 16, 0, 0)), 0.0);
    // The weighted time stays at zero after expiry, unlike the calendar time below.
    EXPECT_EQ(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 16, 9, 0, 0)), 0.0);
    EXPECT_NEAR(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 14, 16, 0, 0)), 1.0 / 365, 1e-12);
    // The calendar time goes negative once the moment has passed.
    EXPECT_NEAR(option->GetCalendarTimeToExpiration(DateTime(2024, 3, 16, 16, 0, 0)), -1.0 / 365, 1e-12);

    // A group's expiry moment takes over.
    auto u = MakeUnderlying("ABC");
    // Attaching gives the option its group, which the next line dereferences, so a failure has to
    // end the test here.
    ASSERT_EQ(Attach(*u, *option), 0);
    option->m_pOptionGroup->SetExpiryType(false, false, false, false, true);  // AM-settled: 09:30
    // The expiry moment itself already counts as expired; one second earlier does not.
    EXPECT_EQ(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 15, 9, 30, 0)), 0.0);
    EXPECT_GT(option->GetWeightedTimeToExpiration(DateTime(2024, 3, 15, 9, 29, 59)), 0.0);
}

TEST(OptionRecord, DatesThatAreNotRealGiveNoTime) {
    auto option = MakeOption("ABC", Date(2024, 2, 30), 100.0, 'c');
    EXPECT_EQ(option->GetWeightedTimeToExpiration(DateTime(2024, 1, 2, 10, 0, 0)), 0.0);
    EXPECT_EQ(option->GetCalendarTimeToExpiration(DateTime(2024, 1, 2, 10, 0, 0)), 0.0);
    auto real = MakeOption("ABC", Date(2024, 3, 15), 100.0, 'c');
    // Here the expiry is real and the moment is not; either one being invalid is enough for zero.
    EXPECT_EQ(real->GetWeightedTimeToExpiration(DateTime(2024, 13, 2, 10, 0, 0)), 0.0);
    EXPECT_EQ(real->GetCalendarTimeToExpiration(DateTime()), 0.0);
}

TEST(OptionRecord, RatesComeFromTheExpiryMonth) {
    SetFlatRates(0.05, 0.01);
    g_yieldCurve.SetInterestRateForMonth(Date(2024, 7, 1), 0.06);
    g_yieldCurve.SetStockRateForMonth(Date(2024, 7, 1), 0.02);
    // The rates were set for 1 July and this option expires on the 19th: the month selects them,
    // not the day. The August option below falls back to the flat rate.
    auto option = MakeOption("ABC", Date(2024, 7, 19), 100.0, 'c');
    EXPECT_DOUBLE_EQ(option->GetActiveInterestRate(), 0.06);
    EXPECT_DOUBLE_EQ(option->GetActiveStockRate(), 0.02);
    auto other = MakeOption("ABC", Date(2024, 8, 16), 100.0, 'c');
    EXPECT_DOUBLE_EQ(other->GetActiveInterestRate(), 0.05);
}

namespace {
// A call and its put at strike 100, expiring half a year after kNow.
struct StrikePair : ::testing::Test {
    const DateTime kNow{2024, 1, 1, 4, 0, 0};  // 182.5 days before 2024-07-01 16:00
    // Declared before the options, so it is destroyed after them; they point to it once attached.
    std::unique_ptr<CBaseUnderlyingRecord> u = MakeUnderlying("ABC");
    std::unique_ptr<CBaseOptionRecord> call = MakeOption("ABC", Date(2024, 7, 1), 100.0, 'c');
    std::unique_ptr<CBaseOptionRecord> put = MakeOption("ABC", Date(2024, 7, 1), 100.0, 'p');
    void SetUp() override {
        SetFlatRates(0.05, 0.03);
        ASSERT_EQ(Attach(*u, *call), 0);
        ASSERT_EQ(Attach(*u, *put), 0);
        // The second Attach pairs the two, as they share expiry and strike and differ in right.
        ASSERT_EQ(call->m_pPairedRecord, put.get());
        ASSERT_DOUBLE_EQ(call->GetWeightedTimeToExpiration(kNow), 0.5);
    }
};
}  // namespace

TEST_F(StrikePair, ImpliedStockPriceFromTheCallAndPutMids) {
    Quote(*call, 5.0, 5.2, 100.0);
    Quote(*put, 3.0, 3.2, 100.0);
    double forward = -1, carry = -1;
    const double implied = call->CalculateImpliedStockPrice(kNow, forward, carry);
    // The mids are 5.1 and 3.1, so the forward is 100 + 2.0 = 102. The carry is 100 * (exp(0.05 *
    // 0.5) - 1) = 2.5315, and the implied price is 102 - 2.5315 = 99.4685.
    EXPECT_NEAR(forward, 102.0, 1e-9);
    EXPECT_NEAR(carry, (std::exp(0.025) - 1.0) * 100.0, 1e-9);
    EXPECT_NEAR(implied, 99.4685, 1e-4);

    // A missing ask or pair gives nothing.
    Quote(*put, 3.0, 0.0, 100.0);
    EXPECT_EQ(call->CalculateImpliedStockPrice(kNow, forward, carry), 0.0);
    // Both outputs still held the first call's results, so zeros show that they are cleared on
    // failure too.
    EXPECT_EQ(forward, 0.0);
    EXPECT_EQ(carry, 0.0);
}

TEST_F(StrikePair, GoodStrikeNeedsTightTimeValueQuotes) {
    SetFlatRates(0.0);  // no carry: the forward is the strike plus the mid difference
    struct Case {
        const char* name;
        double callBid, callAsk, putBid, putAsk;
        bool good;
    };
    // The two wide cases quote call and put alike, so the mid difference is 0 and the forward is
    // the strike. A ratio of 0.20/0.10 = 2 passes under 5/sqrt(0.2) = 11.2, while 9/4 = 2.25 fails
    // against 5/sqrt(9) = 1.67: the dearer the option, the tighter the quote has to be.
    const Case cases[] = {
        {"ratios about 1.2 and 1.4", 1.00, 1.20, 0.90, 1.26, true},
        {"call bid time value below 0.01", 0.005, 0.02, 0.005, 0.02, false},
        {"a ratio above 10", 0.05, 0.60, 0.05, 0.06, false},
        {"wide but cheap: ratio 2 below 5/sqrt(0.2)", 0.10, 0.20, 0.10, 0.20, true},
        {"wide and dear: ratio 2.25 not below 5/sqrt(9)", 4.0, 9.0, 4.0, 9.0, false},
        {"no put bid", 1.00, 1.20, 0.0, 1.26, false},
    };
    for (const Case& c : cases) {
        Quote(*call, c.callBid, c.callAsk, 100.0);
        Quote(*put, c.putBid, c.putAsk, 100.0);
        EXPECT_EQ(call->IsGoodStrike(100.0, kNow), c.good) << c.name;
    }
    auto lone = MakeOption("ABC", Date(2024, 7, 1), 110.0, 'c');
    ASSERT_EQ(Attach(*u, *lone), 0);
    // The same quote as the call's in the first good case, so the missing put alone decides.
    Quote(*lone, 1.0, 1.2, 100.0);
    EXPECT_FALSE(lone->IsGoodStrike(100.0, kNow));  // no pair
}

namespace {
std::atomic<int> g_results{0};
MqnFullCalcMessage g_lastMessage;
int g_lastKind = 0, g_lastIndex = 0;
long long g_lastForeignId = 0;
bool g_lockFreeInCallback = false;
CBaseOptionRecord* g_recordInCallback = nullptr;

void RecordResult(const MqnFullCalcMessage* message, int kind, int index, long long foreignId) {
    // Copies the message itself, so the test does not depend on the pointer after the callback
    // returns.
    g_lastMessage = *message;
    g_lastKind = kind;
    g_lastIndex = index;
    g_lastForeignId = foreignId;
    if (g_recordInCallback) {
        // The receiver may read the record's inputs: its lock is free by now.
        g_lockFreeInCallback = g_recordInCallback->m_lock.try_lock_shared();
        if (g_lockFreeInCallback)
            g_recordInCallback->m_lock.unlock_shared();
    }
    ++g_results;
}

bool g_recordLockHeld = false, g_underlyingLockShared = false;
DateTime g_valuedAt;
void ProbeValuation(CBaseOptionRecord& record, const DateTime& now) {
    // A shared attempt fails only while the lock is held exclusively. Trying instead of waiting
    // keeps the probe from blocking on a lock its own caller holds.
    g_recordLockHeld = !record.m_lock.try_lock_shared();
    if (!g_recordLockHeld)
        record.m_lock.unlock_shared();
    CBaseUnderlyingRecord* u = record.m_pUnderlyingRecord;
    const bool exclusiveFree = u->m_lock.try_lock();
    // Released before the shared attempt, which would otherwise fail because of the probe itself.
    if (exclusiveFree)
        u->m_lock.unlock();
    const bool sharedFree = u->m_lock.try_lock_shared();
    if (sharedFree)
        u->m_lock.unlock_shared();
    // Refusing an exclusive lock but granting a shared one means the lock is held shared. A free
    // lock would grant both, an exclusively held one neither.
    g_underlyingLockShared = !exclusiveFree && sharedFree;
    g_valuedAt = now;
    // Marker values: finding them in the delivered message shows that it was filled after the
    // valuation.
    record.m_pData->m_theo = 4.25;
    record.m_pData->m_delta = 55.0;
}
}  // namespace

TEST_F(StrikePair, UpdateValuesUnderTheLocksAndDeliversAfterThem) {
    CGlobalSettings::pfOptionPostProcess = OptionPostProcess;
    g_ClientCallback = RecordResult;
    testaid::g_valuation = ProbeValuation;
    CGlobalClock::ResetToDate(2024, 1, 2);
    // The digits read as hours, minutes, seconds and milliseconds: 10:30:00.000.
    CGlobalClock::SetTimeOfDay(103000000);
    call->SetForeignID(4242);
    g_recordInCallback = call.get();

    // Runs the probe and then the receiver before it returns, so the globals can be checked
    // without waiting.
    call->Update(0);
    EXPECT_TRUE(g_recordLockHeld);
    EXPECT_TRUE(g_underlyingLockShared);
    EXPECT_EQ(g_valuedAt.m_day, 2);
    EXPECT_EQ(g_valuedAt.m_hour, 10);
    EXPECT_EQ(g_valuedAt.m_minute, 30);
    ASSERT_EQ(g_results.load(), 1);
    EXPECT_TRUE(g_lockFreeInCallback);
    EXPECT_EQ(g_lastKind, 12);
    EXPECT_EQ(g_lastIndex, call->GetOptionId());
    EXPECT_EQ(g_lastForeignId, 4242);
    EXPECT_EQ(g_lastMessage.theo, 4.25);
    EXPECT_EQ(g_lastMessage.delta, 55.0);

    // An option without a group is never valued and sends nothing.
    auto loose = MakeOption("ABC", Date(2024, 7, 1), 90.0, 'c');
    // The count staying at 1 shows that nothing was delivered for this option.
    loose->Update(0);
    EXPECT_EQ(g_results.load(), 1);
    // The hook is global, so the library's valuation is put back for the tests that run later.
    testaid::g_valuation = testaid::LibraryValuation;
}
