/*
 * Checks what an option group derives from the records attached to it: the at-the-money strike,
 * the implied carry and underlying price, the dividend schedule and the expiry moment. The fixture
 * attaches call and put pairs to one underlying; its tests set quotes or load dividends and then
 * read the group. Dividends arrive through a stub callback that answers from file-level variables,
 * so those variables and the global clock have to be set before a load. The rate curve and the
 * clock are shared by the whole process, and the fixture sets only the flat rates before each
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "tests/common/LogCapture.h"
#include "tests/library/EngineTestSupport.h"

using namespace enginetest;

namespace {

// January to June of a leap year hold 182 days and 04:00 to 16:00 adds half a day, so 182.5 / 365
// is exactly 0.5. The expected carries below divide by that 0.5.
const DateTime kNow{2024, 1, 1, 4, 0, 0};  // half a year of 365 days before 2024-07-01 16:00

// A group of one root and expiry 2024-07-01 with calls and puts at the given strikes.
struct Chain : ::testing::Test {
    // Declared first and therefore destroyed last: the group pointer and the records go before the
    // underlying they are attached to.
    std::unique_ptr<CBaseUnderlyingRecord> u = MakeUnderlying("ABC");
    std::vector<std::unique_ptr<CBaseOptionRecord>> calls, puts;
    boost::shared_ptr<COptionGroup> group;

    // calls[i] and puts[i] share the i-th strike. A failed ASSERT leaves only this helper, not the
    // calling test, and group is then still null.
    void Build(std::initializer_list<double> strikes, Date expiry = Date(2024, 7, 1)) {
        for (double strike : strikes) {
            calls.push_back(MakeOption("ABC", expiry, strike, 'c'));
            puts.push_back(MakeOption("ABC", expiry, strike, 'p'));
            ASSERT_EQ(Attach(*u, *calls.back()), 0);
            ASSERT_EQ(Attach(*u, *puts.back()), 0);
        }
        group = u->GetGroups().at(0);
    }
    void SetUp() override { SetFlatRates(0.05, 0.03); }
};

}  // namespace

TEST_F(Chain, ImpliedPriceAndCarryComeFromTheAtTheMoneyStrike) {
    Build({90.0, 100.0, 110.0});
    Quote(*calls[0], 11.0, 11.4, 100.0);  // mid distance 8.0
    Quote(*puts[0], 3.0, 3.4, 100.0);
    Quote(*calls[1], 5.0, 5.2, 100.0);  // mid distance 2.0: the at-the-money strike
    Quote(*puts[1], 3.0, 3.2, 100.0);
    Quote(*calls[2], 1.0, 1.2, 100.0);  // mid distance 8.0
    Quote(*puts[2], 9.0, 9.2, 100.0);

    EXPECT_EQ(group->CalculateATMCall(kNow, false), calls[1].get());
    // The mids 5.1 and 3.1 put the forward at 100 + 2.0 = 102, and ln(102 / 100) / 0.5 is the
    // carry. This call has to come before GetImpliedUnderlyingPrice, which takes no moment and
    // returns what the last update stored.
    const double carry = group->GetImpliedRate(kNow);
    EXPECT_NEAR(carry, std::log(1.02) / 0.5, 1e-12);
    EXPECT_NEAR(carry, 0.0396, 1e-4);
    // The forward less the interest on 100 over half a year: 102 - 2.53 = 99.47.
    EXPECT_NEAR(group->GetImpliedUnderlyingPrice(), 102.0 - (std::exp(0.025) - 1.0) * 100.0, 1e-9);
    EXPECT_NEAR(group->GetImpliedUnderlyingPrice(), 99.47, 1e-2);
    EXPECT_EQ(group->GetATMCall(kNow), calls[1].get());
}

TEST_F(Chain, TheLowestStrikeWinsATieAndOneSidedStrikesAreSkipped) {
    Build({90.0, 100.0, 110.0});
    Quote(*calls[0], 5.0, 5.2, 100.0);
    Quote(*puts[0], 0.0, 0.0, 100.0);  // no put ask: skipped
    Quote(*calls[1], 4.0, 4.2, 100.0);
    Quote(*puts[1], 3.0, 3.2, 100.0);  // distance 1.0
    Quote(*calls[2], 3.0, 3.2, 100.0);
    Quote(*puts[2], 4.0, 4.2, 100.0);  // distance 1.0 as well
    // Strikes 100 and 110 carry the same quotes with call and put swapped, so their distances are
    // equal to the last bit and the tie is real, not a matter of rounding.
    EXPECT_EQ(group->CalculateATMCall(kNow, false), calls[1].get());
    // Marking the call alone is enough to drop the strike, although its put stays standard.
    calls[1]->m_nonStandard = 1;  // non-standard strikes imply nothing
    EXPECT_EQ(group->CalculateATMCall(kNow, false), calls[2].get());
}

TEST_F(Chain, UserRatesMakeTheCarryTheStockRateOfTheExpiryMonth) {
    Build({100.0});
    // Differs from the flat stock rate of 0.03, so the result shows that the expiry month was
    // looked up.
    g_yieldCurve.SetStockRateForMonth(Date(2024, 7, 1), 0.0123);
    Quote(*calls[0], 5.0, 5.2, 100.0);
    Quote(*puts[0], 3.0, 3.2, 100.0);
    // The quotes would imply a carry of about 0.0396; the user rate has to win over them.
    u->m_bUseUserRates = true;
    EXPECT_DOUBLE_EQ(group->GetImpliedRate(kNow), 0.0123);
    EXPECT_EQ(group->GetImpliedUnderlyingPrice(), 0.0);  // the price is left as it was
}

TEST_F(Chain, WithoutTwoSidedQuotesTheCarryStaysZero) {
    Build({90.0, 100.0});
    Quote(*calls[0], 5.0, 5.2, 100.0);  // the puts have no quote at all
    Quote(*calls[1], 1.0, 1.2, 100.0);
    // Both strikes are one-sided, so the search ends without a candidate and the two values below
    // keep their initial 0.
    EXPECT_EQ(group->GetATMCall(kNow), nullptr);
    EXPECT_EQ(group->GetImpliedRate(kNow), 0.0);
    EXPECT_EQ(group->GetImpliedUnderlyingPrice(), 0.0);
}

TEST_F(Chain, ALooseStrikeZeroesTheImpliedPriceAndKeepsTheCarry) {
    Build({100.0});
    Quote(*calls[0], 5.0, 5.2, 100.0);
    Quote(*puts[0], 3.0, 3.2, 100.0);
    // Taken from good quotes first, so that there is a nonzero carry to preserve.
    const double carry = group->GetImpliedRate(kNow);
    Quote(*calls[0], 1.0, 9.0, 100.0);  // time-value ratio far above 10
    Quote(*puts[0], 1.0, 9.0, 100.0);
    // Both mids are now 5.0, which would give a forward of 100 and a carry of 0. Equality with the
    // earlier value shows that the carry was not recomputed.
    EXPECT_EQ(group->GetImpliedRate(kNow), carry);
    EXPECT_EQ(group->GetImpliedUnderlyingPrice(), 0.0);
    // Nothing is implied once the expiry has passed.
    Quote(*calls[0], 5.0, 5.2, 100.0);
    Quote(*puts[0], 3.0, 3.2, 100.0);
    EXPECT_EQ(group->GetImpliedRate(DateTime(2024, 7, 2, 10, 0, 0)), carry);
    // The restored quotes would imply 99.47 before the expiry. The price is the telling check
    // here, since the carry would come out the same either way.
    EXPECT_EQ(group->GetImpliedUnderlyingPrice(), 0.0);
}

TEST_F(Chain, ANonStandardCallImpliesFromItsDeliverable) {
    Build({100.0});
    // The at-the-money search passes over such a strike, so this test hands the call to the update
    // directly.
    calls[0]->m_nonStandard = 1;
    Quote(*calls[0], 5.0, 5.2, 100.0);
    Quote(*puts[0], 3.0, 3.2, 100.0);
    // Without a deliverable for the root the copied calculation price stands.
    EXPECT_TRUE(group->UpdateImpliedUnderlyingPriceAndRate(calls[0].get(), kNow));
    EXPECT_NEAR(group->m_impliedCarry, std::log(1.02) / 0.5, 1e-12);
    // A deliverable without data is worth 0: the carry becomes the rate.
    u->m_deliverables.SetValue("ABC", boost::make_shared<CNonStandardDeliverableContainer>());
    EXPECT_FALSE(group->UpdateImpliedUnderlyingPriceAndRate(calls[0].get(), kNow));
    // The earlier carry of about 0.0396 is overwritten with the flat interest rate, whereas a
    // loose strike leaves it standing.
    EXPECT_DOUBLE_EQ(group->m_impliedCarry, 0.05);
}

namespace {
// The callback is a plain function and can hold no state, so its answers and the arguments it
// receives pass through these variables. They outlive a test: one that expects dividends has to
// set g_dividends and g_reported itself.
std::vector<MqnDividendData> g_dividends;
int g_reported = 0;
std::string g_symbol;
MqnSimpleDate g_from{}, g_to{};
int g_capacity = 0;
// Copies no more than the capacity or the prepared entries, whichever is smaller, but returns
// g_reported whatever was written. A test can thus report 150 entries for a buffer of 100, or a
// negative count.
int Dividends(const char* symbol, const MqnSimpleDate& from, const MqnSimpleDate& to, MqnDividendData* out,
              int capacity) {
    g_symbol = symbol;
    g_from = from;
    g_to = to;
    g_capacity = capacity;
    for (int i = 0; i < capacity && i < static_cast<int>(g_dividends.size()); ++i)
        out[i] = g_dividends[static_cast<std::size_t>(i)];
    return g_reported;
}
// The casts do not check the calendar, so that impossible dates such as 2024-02-30 reach the
// loader.
MqnDividendData Dividend(double amount, int kind, int year, int month, int day) {
    MqnDividendData d = {};
    d.amount = amount;
    d.kind = kind;
    d.date = {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
    return d;
}
}  // namespace

TEST_F(Chain, DividendsFormThePricingSchedule) {
    Build({100.0});
    // Has to precede the load: the clock's date becomes the start of the requested range, and the
    // group's expiry its end.
    CGlobalClock::ResetToDate(2024, 1, 2);
    g_dividends = {
        Dividend(0.50, 0, 2024, 3, 1),    // scheduled
        Dividend(0.25, 11, 2024, 4, 1),   // kind 11: counted, never scheduled
        Dividend(9.00, 0, 2024, 2, 30),   // no such date: skipped, counted nowhere
        Dividend(0.40, 0, 2023, 12, 1),   // already past: scheduled at time 0, not a future one
        Dividend(0.75, 0, 2024, 8, 1),    // after the expiry: counted, not scheduled
        Dividend(0.10, 0, 2024, 13, 1),   // no such month: skipped
    };
    g_reported = static_cast<int>(g_dividends.size());
    group->LoadDividendsFromCallback(Dividends);

    EXPECT_EQ(g_symbol, "ABC");
    EXPECT_EQ(g_from.year, 2024);
    EXPECT_EQ(g_from.month, 1);
    EXPECT_EQ(g_from.day, 2);
    EXPECT_EQ(g_to.month, 7);
    EXPECT_EQ(g_to.day, 1);
    EXPECT_EQ(g_capacity, 100);

    std::vector<double> amounts, times;
    group->GetPricingSchedule(amounts, times);
    // The entries keep the callback's order, not that of time: 0.40 at time 0 stands behind 0.50.
    EXPECT_EQ(amounts, (std::vector<double>{0.50, 0.40}));
    ASSERT_EQ(times.size(), 2u);
    // 30 days to 1 February and the 29 days of that month make the 59.
    EXPECT_NEAR(times[0], (59.0 * 86400 + 60) / 86400.0 / 365.0, 1e-12);  // 2024-01-02 00:00 to 2024-03-01 00:01
    EXPECT_EQ(times[1], 0.0);
    int future = 0;
    double first = 0.0;
    group->GetModelDividendInfo(future, first);
    // 0.50, the kind 11 entry of 0.25 and the 0.75 after the expiry; being counted does not depend
    // on being scheduled.
    EXPECT_EQ(future, 3);
    EXPECT_EQ(first, 0.50);
    // The past 0.40 belongs to the total although it is no future dividend; only the two
    // impossible dates, 9.00 and 0.10, are left out.
    EXPECT_DOUBLE_EQ(group->GetDividendTotal(), 0.50 + 0.25 + 0.40 + 0.75);

    // Each load replaces the last; a negative count reads nothing.
    g_reported = -3;
    group->LoadDividendsFromCallback(Dividends);
    group->GetPricingSchedule(amounts, times);
    // The vector still held two amounts, so GetPricingSchedule has to replace its outputs rather
    // than append to them.
    EXPECT_TRUE(amounts.empty());
    group->GetModelDividendInfo(future, first);
    EXPECT_EQ(future, 0);
    EXPECT_EQ(group->GetDividendTotal(), 0.0);
}

TEST_F(Chain, ADividendCountAboveTheCapacityReadsOneHundred) {
    Build({100.0}, Date(2025, 12, 19));
    CGlobalClock::ResetToDate(2024, 1, 2);
    // Fills exactly the 100 slots the loader offers. With 150 reported, the count has to be cut to
    // 100 or the reading would run past them: 100 * 0.01 = 1.0.
    g_dividends.assign(100, Dividend(0.01, 0, 2024, 6, 3));
    g_reported = 150;
    group->LoadDividendsFromCallback(Dividends);
    int future = 0;
    double first = 0.0;
    group->GetModelDividendInfo(future, first);
    EXPECT_EQ(future, 100);
    EXPECT_NEAR(group->GetDividendTotal(), 1.0, 1e-12);
}

TEST_F(Chain, WithoutARealClockDateNoDividendIsTimed) {
    Build({100.0});
    CGlobalClock::Reset();  // the zero date, before the caller set one
    g_dividends = {Dividend(0.50, 0, 2024, 3, 1)};
    g_reported = 1;
    group->LoadDividendsFromCallback(Dividends);
    // The starting values of -1 show that both outputs are written even when there is nothing to
    // report.
    int future = -1;
    double first = -1;
    group->GetModelDividendInfo(future, first);
    EXPECT_EQ(future, 0);
    EXPECT_EQ(first, 0.0);
}

TEST_F(Chain, ShortDatedDividendGroupsMoveTheCallUpToAGoodHigherStrike) {
    Build({95.0, 100.0}, Date(2024, 2, 16));
    Quote(*calls[0], 3.0, 3.2, 100.0);  // mid distance 0.1: the candidate
    Quote(*puts[0], 2.9, 3.1, 100.0);
    Quote(*calls[1], 1.0, 1.2, 100.0);  // distance 3.0, time-value ratios 1.2
    Quote(*puts[1], 4.0, 4.2, 100.0);
    EXPECT_EQ(group->CalculateATMCall(kNow, true), calls[0].get());  // no dividends loaded

    CGlobalClock::ResetToDate(2024, 1, 1);
    // Falls between the clock's date and the expiry, and its 0.50 clears the 0.08 threshold.
    g_dividends = {Dividend(0.50, 0, 2024, 2, 1)};
    g_reported = 1;
    group->LoadDividendsFromCallback(Dividends);
    // In the money at 95, a dividend total above 0.08, under 5/24 years, a good strike above:
    // up to 100, where the calculation price is no longer above the strike.
    EXPECT_EQ(group->CalculateATMCall(kNow, false), calls[0].get());
    // The expiry is 46.5 days away, or 0.127 years against a limit of 5/24 = 0.208. From June 2023
    // it is about 0.71 years, so the same call stays at 95.
    EXPECT_EQ(group->CalculateATMCall(kNow, true), calls[1].get());
    // Not short-dated: no move.
    EXPECT_EQ(group->CalculateATMCall(DateTime(2023, 6, 1, 10, 0, 0), true), calls[0].get());
}

TEST(OptionGroup, WithoutRecordsNoDividendsLoad) {
    Logging::Capture log;
    COptionGroup group;
    // A null callback is passed over silently; a real one on a group without records logs an
    // error.
    group.LoadDividendsFromCallback(nullptr);
    EXPECT_TRUE(log.entries().empty());
    group.LoadDividendsFromCallback(Dividends);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"\n[error]pfDiviCallback wasn't set\n"}));
    // -1.0 marks a group that has never loaded, while a load that reads nothing leaves 0.
    EXPECT_EQ(group.GetDividendTotal(), -1.0);
}

TEST(OptionGroup, SaturdayExpiriesMoveToTheThirdFriday) {
    struct Case {
        const char* name;
        const char* symbol;
        Date expiry;
        bool saturday, weekly, quarterly, amSettled;
        DateTime moment;
    };
    // March 2024 begins on a Friday, so its third Friday is the 15th: Saturday the 16th moves back
    // a day, while the 23rd follows the fourth Friday and stays. The ^VIX row also steps back over
    // a month's end, from 1 June to 31 May.
    const Case cases[] = {
        {"standard Saturday after the third Friday", "ABC", Date(2024, 3, 16), true, false, false, false,
         DateTime(2024, 3, 15, 16, 0, 0)},
        {"weekly Saturday stays", "ABC", Date(2024, 3, 16), true, true, false, false, DateTime(2024, 3, 16, 16, 0, 0)},
        {"quarterly Saturday stays", "ABC", Date(2024, 3, 16), true, false, true, false,
         DateTime(2024, 3, 16, 16, 0, 0)},
        {"AM-settled standard Saturday", "ABC", Date(2024, 3, 16), true, false, false, true,
         DateTime(2024, 3, 15, 9, 30, 0)},
        {"other Saturday stays", "ABC", Date(2024, 3, 23), true, false, false, false, DateTime(2024, 3, 23, 16, 0, 0)},
        {"^VIX moves from any Saturday", "^VIX", Date(2024, 6, 1), true, false, false, false,
         DateTime(2024, 5, 31, 16, 0, 0)},
        {"^GVZ likewise", "^GVZ", Date(2024, 3, 23), true, false, false, true, DateTime(2024, 3, 22, 9, 30, 0)},
        {"Friday stays", "ABC", Date(2024, 3, 15), false, false, false, false, DateTime(2024, 3, 15, 16, 0, 0)},
        {"month beginning on a Saturday: third Friday the 21st", "ABC", Date(2025, 3, 22), true, false, false,
         false, DateTime(2025, 3, 21, 16, 0, 0)},
        {"month beginning on a Friday: third Friday the 15th", "ABC", Date(2024, 11, 16), true, false, false,
         false, DateTime(2024, 11, 15, 16, 0, 0)},
    };
    for (const Case& c : cases) {
        auto u = MakeUnderlying(c.symbol);
        // The root is ABC in every row, so ^VIX and ^GVZ can be recognised only by the underlying
        // symbol.
        auto option = MakeOption("ABC", c.expiry, 100.0, 'c', c.symbol);
        ASSERT_EQ(Attach(*u, *option), 0);
        COptionGroup& group = *option->m_pOptionGroup;
        group.SetExpiryType(c.saturday, false, c.weekly, c.quarterly, c.amSettled);
        ASSERT_TRUE(group.m_bExpirySet) << c.name;
        const DateTime& m = group.m_expiryTime;
        // Comparing the six fields as one vector makes a failure print the whole moment.
        EXPECT_EQ(std::vector<int>({m.m_year, m.m_month, m.m_day, m.m_hour, m.m_minute, m.m_second}),
                  std::vector<int>({c.moment.m_year, c.moment.m_month, c.moment.m_day, c.moment.m_hour,
                                    c.moment.m_minute, c.moment.m_second}))
            << c.name;
    }
    COptionGroup empty;
    // Without a record there is no expiry date to work from, so the flag stays false.
    empty.SetExpiryType(true, false, false, false, false);
    EXPECT_FALSE(empty.m_bExpirySet);
}
