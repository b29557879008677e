#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/handlers/RiskHandlers.h"
#include "tests/common/LogCapture.h"
#include "tests/service/RiskFakes.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;

namespace {

// Members are constructed in order and destroyed in reverse, so the library scope surrounds the
// handler's whole life.
class GreeksByExpiration : public ::testing::Test {
protected:
    void SetUp() override {
        riskfakes::bindFresh();
        riskfakes::record().valueIsS = false;
        riskfakes::record().value = 12.0;
    }
    std::vector<char> answer(const GreeksRequest& r) { return run(m_handler, r.body()); }

    FakeCalcDllScope m_scope;
    Handlers::GreeksByExpirationHandler m_handler;
};

// The row count is the 32-bit word at offset 28 and the rows follow it, which is why a reply
// without rows is 32 bytes long.
std::size_t rows(const std::vector<char>& reply) { return at<std::uint32_t>(reply, 28); }

}  // namespace

TEST_F(GreeksByExpiration, NoPositionsGiveNoRows) {
    const std::vector<char> reply = answer(GreeksRequest());
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_TRUE(hasHeader(reply, 513));
    EXPECT_EQ(rows(reply), 0u);
}

TEST_F(GreeksByExpiration, OneRowPerPositiveKeyInAscendingOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    GreeksRequest r;
    // Call 3 and put 7 share key 1e12 and must merge into one row. The input is not in ascending
    // order, and NaN, given twice, compares unequal even to itself.
    r.list = {call(1, 90, 3e12, 0.3, 1), put(2, 90, 0.0, 0.3, 5),    call(3, 90, 1e12, 0.1, 2),
              put(4, 90, nan, 0.3, 7),   call(5, 90, 2e12, 0.2, 3), call(6, 90, -1e12, 0.3, 9),
              put(7, 90, 1e12, 0.1, -4), put(8, 90, nan, 0.3, 7)};
    const std::vector<char> reply = answer(r);
    ASSERT_EQ(rows(reply), 3u);
    // 32 bytes up to the rows plus 80 for each row: 32 + 3 x 80 = 272.
    ASSERT_EQ(reply.size(), 272u);
    const double keys[] = {1e12, 2e12, 3e12};
    const double calls[] = {2, 3, 1};
    const double puts[] = {-4, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(greeks(reply, i, Key), keys[i]) << i;
        EXPECT_EQ(greeks(reply, i, Calls), calls[i]) << i;
        EXPECT_EQ(greeks(reply, i, Puts), puts[i]) << i;
        // Puts count negatively in delta alone; the other greeks add up by signed quantity. The
        // first row has 2 calls and -4 puts, so delta is 40 x (2 + 4) = 240 while gamma is 5 x (2
        // - 4) = -10.
        EXPECT_EQ(greeks(reply, i, Delta), 40.0 * (calls[i] - puts[i])) << i;
        EXPECT_EQ(greeks(reply, i, Gamma), 5.0 * (calls[i] + puts[i])) << i;
        EXPECT_EQ(greeks(reply, i, Theta), -2.0 * (calls[i] + puts[i])) << i;
        EXPECT_EQ(greeks(reply, i, Vega), 1.0 * (calls[i] + puts[i])) << i;
        EXPECT_EQ(greeks(reply, i, Rho), 3.0 * (calls[i] + puts[i])) << i;
        EXPECT_EQ(greeks(reply, i, DollarDelta), greeks(reply, i, Delta) * 100.0) << i;
    }
    // Keys 0, negative and NaN are computed, but give no row.
    EXPECT_EQ(riskfakes::record().greeks.size(), 8u);
}

TEST_F(GreeksByExpiration, PositionContributionsTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Time value is (option value - intrinsic) x quantity x 100, so the put 110 worth 12 gives (12
    // - 10) x 3 x 100 = 600. A value that is not finite counts as 0, which leaves -10 x 3 x 100 =
    // -3000 for the same put. An expired position in the money has a delta of 100 per option,
    // negative for puts, and is left out of the call and put counts.
    const struct {
        const char* name;
        risktest::PositionBytes position;
        double value;
        double delta, timeValue, calls, puts;
        std::size_t greeksCalls;
    } cases[] = {
        {"expired call in the money: delta only", call(1, 90, 1e12, 0.0, 2), 12, 200, 0, 0, 0, 0},
        {"expired call out of the money: nothing", call(1, 110, 1e12, 0.0, 2), 12, 0, 0, 0, 0, 0},
        {"expired put in the money", put(1, 110, 1e12, -0.1, 3), 12, -300, 0, 0, 0, 0},
        {"live put 110 at 100 worth 12", put(1, 110, 1e12, 0.5, 3), 12, -120, (12 - 10) * 3 * 100.0, 0, 3, 1},
        {"live call out of the money", call(1, 110, 1e12, 0.5, 3), 2, 120, 2 * 3 * 100.0, 3, 0, 1},
        {"live call 90 at 100 worth 12", call(1, 90, 1e12, 0.5, -1), 12, -40, (12 - 10) * -1 * 100.0, -1, 0, 1},
        {"value not finite: only minus the intrinsic", put(1, 110, 1e12, 0.5, 3), nan, -120, -10 * 3 * 100.0, 0, 3, 1},
        {"value infinite, out of the money", put(1, 90, 1e12, 0.5, 3), HUGE_VAL, -120, 0, 0, 3, 1},
    };
    for (const auto& c : cases) {
        riskfakes::record().greeks.clear();
        riskfakes::record().value = c.value;
        GreeksRequest r;
        r.list = {c.position};
        const std::vector<char> reply = answer(r);
        // An expired position still produces a row, even when all it contributes is zero.
        ASSERT_EQ(rows(reply), 1u) << c.name;
        EXPECT_EQ(greeks(reply, 0, Delta), c.delta) << c.name;
        EXPECT_EQ(greeks(reply, 0, DollarDelta), c.delta * 100) << c.name;
        EXPECT_EQ(greeks(reply, 0, TimeValue), c.timeValue) << c.name;
        EXPECT_EQ(greeks(reply, 0, Calls), c.calls) << c.name;
        EXPECT_EQ(greeks(reply, 0, Puts), c.puts) << c.name;
        EXPECT_EQ(riskfakes::record().greeks.size(), c.greeksCalls) << c.name;
        if (!c.greeksCalls) {
            EXPECT_EQ(greeks(reply, 0, Gamma), 0.0) << c.name;
            EXPECT_EQ(greeks(reply, 0, Vega), 0.0) << c.name;
        }
    }
}

// A centre of 0 means none is given, and the underlying is used instead. Two live calls have delta
// 80, so the first row's dollar delta is 80 x 95 = 7600 without a centre and 80 x 120 = 9600 with
// one.
TEST_F(GreeksByExpiration, TheRowPriceIsTheCentreOrElseTheUnderlying) {
    for (float centre : {0.0f, 120.0f}) {
        GreeksRequest r;
        r.underlying = 95;
        r.centre = centre;
        r.list = {call(1, 100, 1e12, 0.5, 2), call(2, 100, 2e12, 0.0, 1)};
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(rows(reply), 2u);
        const double price = centre != 0 ? centre : 95;
        EXPECT_EQ(greeks(reply, 0, DollarDelta), 80.0 * price) << centre;
        // The expired call is in the money only at 120.
        const double expiredDelta = price > 100 ? 100.0 : 0.0;
        EXPECT_EQ(greeks(reply, 1, Delta), expiredDelta) << centre;
        EXPECT_EQ(greeks(reply, 1, DollarDelta), expiredDelta * price) << centre;
        // Only the live call reaches the library's greeks; the expired one is settled from the
        // price and the strike.
        ASSERT_EQ(riskfakes::record().greeks.size(), 1u);
        EXPECT_EQ(riskfakes::record().greeks[0].S, price) << centre;
        riskfakes::record().greeks.clear();
    }
}

// At valuation date 1.7e12 the position's own time of 0.5 is passed on, and at 1.8e12 the 0.2 set
// in libraryYears. For the index the gap of 2.5 between the position's underlying price and the
// underlying is scaled by 0.2 / 0.5, which gives S = 100 + 1 = 101. An own time of zero or less
// cannot serve as the divisor, so S stays at 100.
TEST_F(GreeksByExpiration, InputsOfTheLibraryCalls) {
    const struct {
        const char* name;
        const char* symbol;
        double ownTime, valuationDate, dividendTime;
        double S, T;
        std::size_t dividends;
        char style;
    } cases[] = {
        {"own time at the current date", "IBM", 0.5, 1.7e12, 0.25, 100, 0.5, 1, 'a'},
        {"the library's later", "IBM", 0.5, 1.8e12, 0.25, 100, 0.2, 1, 'a'},
        {"dividend time 0: none", "IBM", 0.5, 1.7e12, 0.0, 100, 0.5, 0, 'a'},
        // S = 100 + (101.5 - 99) x 0.2 / 0.5, the difference in f32
        {"index", "^SPX", 0.5, 1.8e12, 0.25, 100 + static_cast<double>(101.5f - 99.0f) * 0.2 / 0.5, 0.2, 1, 'e'},
        {"index, own time 0: at the price", "^SPX", 0.0, 1.8e12, 0.25, 100, 0.2, 1, 'e'},
        {"index, own time negative: at the price", "^SPX", -0.5, 1.8e12, 0.25, 100, 0.2, 1, 'e'},
    };
    for (const auto& c : cases) {
        riskfakes::record().greeks.clear();
        riskfakes::record().theoSigmas.clear();
        riskfakes::record().libraryYears = {{1, 0.2}};
        GreeksRequest r;
        r.symbol = c.symbol;
        r.underlying = 99;
        r.valuationDate = c.valuationDate;
        auto p = call(1, 100, 1e12, c.ownTime);
        p.volatility = 23;
        // The amount is zero, yet one dividend is expected whenever the dividend time is not 0:
        // the time decides, not the amount.
        p.dividendAmount = 0.0f;
        p.dividendTime = c.dividendTime;
        p.underlyingPrice = 101.5f;
        r.list = {p};
        answer(r);
        ASSERT_EQ(riskfakes::record().greeks.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(riskfakes::record().greeks[0].S, c.S) << c.name;
        EXPECT_EQ(riskfakes::record().greeks[0].T, c.T) << c.name;
        EXPECT_EQ(riskfakes::record().greeks[0].amounts.size(), c.dividends) << c.name;
        EXPECT_EQ(riskfakes::record().greeks[0].style, c.style) << c.name;
        // The two library calls get slightly different sigmas: the greeks one is divided in single
        // precision and then widened, the theoretical price one is divided in double. Both are
        // compared exactly, so changing either division fails here.
        EXPECT_EQ(riskfakes::record().greeks[0].v, static_cast<double>(23.0f / 100.0f)) << c.name;
        EXPECT_EQ(riskfakes::record().theoSigmas, std::vector<double>{23.0f / 100.0}) << c.name;
    }
}

TEST_F(GreeksByExpiration, WithoutTheLibraryNothingIsAnswered) {
    FakeCalcDll::Unbind();
    Logging::Capture log;
    GreeksRequest r;
    r.list = {call(1, 100, 1e12, 0.5)};
    EXPECT_TRUE(answer(r).empty());
    EXPECT_EQ(log.text(), "\n[fatal]GreeksByExpirationHandler cauth unknown exception, SEH?");
}
