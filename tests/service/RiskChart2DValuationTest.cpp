// One position at one price point of the two-dimensional risk chart, and how a point's result
// adds into the curves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "service/models/RiskChart/Risks.h"
#include "tests/common/LogCapture.h"
#include "tests/common/RiskChart2DBuilders.h"
#include "tests/service/FakeClosedFormPricing.h"

using models::RiskChart::LOCAL_INPUTS;
using models::RiskChart::LOCAL_RESULT;
using models::RiskChart::RISK_TOTALS;
using models::RiskChart::Risks;

namespace {

// Milliseconds in a day, the unit of the chart's dates.
const double kDay = 86400000.0;
const double kNow = 1.7e12;

// Option 11 of expiry key 2e12 at 30 percent, model 2.
VO::v3::PositionVO position(float strike, bool put, float quantity, float base, double timeToExpiry) {
    // The expiry key 2e12 also selects the volatility shift, so the tests pass the same key to
    // shiftsFor. The base is the price per share against which profit is measured.
    return riskchart2d::Position().id(11).key(2e12).strike(strike).put(put).quantity(quantity).base(base)
        .years(timeToExpiry).volatility(30.0f).rates(0.05f, 0.03f).model(2);
}

// The two prices have separate roles: price is the chart point at which a live option is valued,
// while center decides whether an expired one is in the money.
LOCAL_INPUTS inputs(double price, double center, double targetDate) {
    LOCAL_INPUTS in;
    in.m_centerPrice = center;
    in.m_price = price;
    in.m_currentDate = kNow;
    in.m_targetDate = targetDate;
    return in;
}

Risks::Shifts shiftsFor(double key, double shift) {
    Risks::Shifts s;
    s[key] = shift;
    return s;
}

// combinedProcess catches library errors and logs them, so the log capture is the way a test can
// see one.
struct Fixture : ::testing::Test {
    FakeCalcDllScope scope;
    fakepricing::Library lib;
    Logging::Capture log;
};

using RiskChart2DValuation = Fixture;

// The money and shares a position adds, in all scenarios, as a table.
struct MoneyCase {
    const char* name;
    VO::v3::PositionVO position;
    LOCAL_INPUTS in;
    double shift;
    double theo;         // every value the fake library gives
    double targetYears;  // its time to expiry at the target date
    // The digits name the scenario: 0 is the current date, 3 the target date, and 1 and 2 the
    // target date with volatility shifted up and down. p is profit, q exercised shares and c their
    // cost.
    double p0, q0, c0, p3, q3, c3, p1, p2;
    double delta0, delta3, delta1, delta2;
};

// A live option earns (theo - base) x quantity x 100. An expired one loses its base price and, if
// in the money, leaves shares at the strike: two calls at 100 with base 3 give -600, 200 shares
// and a cost of 20000. A short put at 110 gains 200 and leaves 100 shares costing 11000.
TEST_F(RiskChart2DValuation, MoneySharesAndExercisedDeltaPerScenario) {
    const double later = kNow + 30 * kDay;
    const MoneyCase cases[] = {
        {"point price 0 adds nothing", position(100, false, 2, 3, 0.5), inputs(0.0, 105, later), 0.1, 7, 0.4,
         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"expired call in the money at the centre", position(100, false, 2, 3, 0), inputs(90, 105, later), 0.1, 7, 0,
         -600, 200, 20000, -600, 200, 20000, -600, -600, 200, 200, 200, 200},
        {"expired call with shift 0: no shifted greeks", position(100, false, 2, 3, 0), inputs(90, 105, later), 0.0, 7,
         0, -600, 200, 20000, -600, 200, 20000, -600, -600, 200, 200, 0, 0},
        {"expired put out of the money", position(100, true, 2, 3, 0), inputs(120, 105, later), 0.1, 7, 0, -600, 0, 0,
         -600, 0, 0, -600, -600, 0, 0, 0, 0},
        {"expired short put in the money", position(110, true, -1, 2, 0), inputs(120, 105, later), 0.1, 7, 0, 200,
         100, 11000, 200, 100, 11000, 200, 200, 100, 100, 100, 100},
        {"live now, expired at the target date", position(100, false, 2, 3, 0.5), inputs(90, 105, later), 0.1, 4, 0,
         200, 0, 0, -600, 200, 20000, -600, -600, 0, 200, 200, 200},
        {"live, shift 0: P1 and P2 take P3's share", position(100, false, 2, 3, 0.5), inputs(90, 105, later), 0.0, 4,
         0.25, 200, 0, 0, 200, 0, 0, 200, 200, 0, 0, 0, 0},
        {"live within 1e-6 of the base: rounded to 0, shifted not", position(100, false, 2, 3, 0.5),
         inputs(90, 105, later), 0.1, 3 + 5e-7, 0.25, 0, 0, 0, 0, 0, 0, 2 * 5e-7 * 100, 2 * 5e-7 * 100, 0, 0, 0, 0},
    };
    // With the library's greeks at zero, a delta in the table can come only from exercised shares.
    lib.greeks = [](const fakepricing::Call&) { return fakepricing::Greeks(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib.theo = [&](const fakepricing::Call&) { return c.theo; };
        // A target time of 0 makes a position that is live today count as expired in the target
        // pass.
        lib.time = [&](const fakepricing::Call&) { return c.targetYears; };
        // combinedProcess adds into the result, so each case needs a fresh one.
        LOCAL_RESULT r;
        Risks::combinedProcess(c.position, c.in, shiftsFor(2e12, c.shift), r);
        EXPECT_NEAR(r.m_pnl0, c.p0, 1e-9);
        EXPECT_EQ(r.m_exercisedShares0, c.q0);
        EXPECT_EQ(r.m_exercisedCost0, c.c0);
        EXPECT_NEAR(r.m_pnl3, c.p3, 1e-9);
        EXPECT_EQ(r.m_exercisedShares3, c.q3);
        EXPECT_EQ(r.m_exercisedCost3, c.c3);
        EXPECT_NEAR(r.m_pnl1, c.p1, 1e-9);
        EXPECT_NEAR(r.m_pnl2, c.p2, 1e-9);
        EXPECT_EQ(r.m_greeks0.m_delta, c.delta0);
        EXPECT_EQ(r.m_greeks3.m_delta, c.delta3);
        EXPECT_EQ(r.m_greeks1.m_delta, c.delta1);
        EXPECT_EQ(r.m_greeks2.m_delta, c.delta2);
    }
    // An error caught inside could leave plausible zeros behind, so the log is checked too.
    EXPECT_FALSE(log.contains("[error]")) << log.text();
}

TEST_F(RiskChart2DValuation, ExpiredCallThenAddValuesItsSharesAtThePoint) {
    LOCAL_RESULT r;
    Risks::combinedProcess(position(100, false, 2, 3.0f, 0), inputs(110, 105, kNow + kDay), shiftsFor(2e12, 0.1), r);
    RISK_TOTALS totals;
    // The curves must be sized to the number of price points before add() writes to one of them.
    totals.resize(1);
    totals.add(0, r, 110, 110, 0);
    // -600 for the base price, then (110 - 20000 / 200) x 200 = 2000 for the shares.
    for (int k : {0, 6, 12, 18}) EXPECT_DOUBLE_EQ(totals.m_curves[k][0], 1400) << k;
    for (int k : {1, 7, 13, 19}) EXPECT_DOUBLE_EQ(totals.m_curves[k][0], 200) << k;
    // Expired options are settled from strike and center without a model price.
    EXPECT_TRUE(lib.calls("theo").empty());
}

// The first "theo greeks" pair belongs to the current date. After "time" the target pass prices
// the base, up and down volatilities, but takes the greeks in the order up, down, base. The shift
// is relative: 0.30 x 1.1 = 0.33 and 0.30 x 0.9 = 0.27.
TEST_F(RiskChart2DValuation, TargetPassCallsTheLibraryInOrderWithShiftedVolatilities) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    LOCAL_RESULT r;
    Risks::combinedProcess(position(100, false, 1, 3, 0.5), inputs(100, 100, kNow + 30 * kDay), shiftsFor(2e12, 0.1), r);
    EXPECT_EQ(lib.order(), "theo greeks time theo theo theo greeks greeks greeks");
    const auto theo = lib.calls("theo");
    const auto greeks = lib.calls("greeks");
    ASSERT_EQ(theo.size(), 4u);
    ASSERT_EQ(greeks.size(), 4u);
    EXPECT_DOUBLE_EQ(theo[0].v, 0.30);
    EXPECT_DOUBLE_EQ(theo[0].T, 0.5);
    EXPECT_DOUBLE_EQ(theo[1].v, 0.30);
    EXPECT_DOUBLE_EQ(theo[2].v, 0.33);
    EXPECT_DOUBLE_EQ(theo[3].v, 0.27);
    EXPECT_DOUBLE_EQ(greeks[1].v, 0.33);
    EXPECT_DOUBLE_EQ(greeks[2].v, 0.27);
    EXPECT_DOUBLE_EQ(greeks[3].v, 0.30);
    // Index 0 is the current pass with its own 0.5 years, so the check starts at 1.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(theo[i].T, 0.25);
    EXPECT_EQ(lib.calls("time")[0].id, 11);
    EXPECT_DOUBLE_EQ(lib.calls("time")[0].seconds, (kNow + 30 * kDay) / 1000);
    EXPECT_EQ(theo[0].model, 2);
    EXPECT_EQ(greeks[0].style, 'a');
    EXPECT_FALSE(theo[0].european);
    // The unrounded shifted values against the base.
    const double up = fakepricing::bsmValue('c', 100, 100, 0.25, 0.05f, 0.03f, 0.33, {}, {});
    EXPECT_NEAR(r.m_pnl1, (up - 3) * 100, 1e-9);
}

// 0.002 years is about 0.7 days. The current pass prices with that time as it stands, while the
// target pass replaces it with 1e-8, small but still positive.
TEST_F(RiskChart2DValuation, SameDatesUseOwnTimeAndLessThanADayIsValuedWith1e8Years) {
    LOCAL_RESULT r;
    Risks::combinedProcess(position(100, false, 1, 3, 0.002), inputs(100, 100, kNow), Risks::Shifts(), r);
    EXPECT_TRUE(lib.calls("time").empty());
    const auto theo = lib.calls("theo");
    ASSERT_EQ(theo.size(), 2u);
    EXPECT_EQ(theo[0].T, 0.002);
    EXPECT_EQ(theo[1].T, 1e-8);
    // Shift 0 (no entry for the key): no shifted greeks.
    EXPECT_EQ(lib.calls("greeks").size(), 2u);
    EXPECT_EQ(r.m_greeks1.m_delta, 0.0);
    // Without a shift, the shifted scenarios reuse the target profit instead of being priced
    // again.
    EXPECT_EQ(r.m_pnl1, r.m_pnl3);
}

// The position is short two puts. Delta changes sign for the put and again for the short side, -40
// x -2 = 80, while the other greeks follow the quantity alone, such as gamma 5 x -2 = -10.
TEST_F(RiskChart2DValuation, GreeksAddSignedByRightTimesQuantity) {
    lib.greeks = fakepricing::fixedGreeks;
    LOCAL_RESULT r;
    Risks::combinedProcess(position(100, true, -2, 3, 0.5), inputs(100, 100, kNow), Risks::Shifts(), r);
    for (const VO::GreeksVO* g : {&r.m_greeks0, &r.m_greeks3}) {
        EXPECT_EQ(g->m_delta, 80);
        EXPECT_EQ(g->m_vega, -2);
        EXPECT_EQ(g->m_theta, 4);
        EXPECT_EQ(g->m_rho, -6);
        EXPECT_EQ(g->m_gamma, -10);
    }
}

TEST_F(RiskChart2DValuation, IndexPositionConvergesToTheStockPrice) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    auto p = position(1000, false, 1, 3, 0.5);
    p.m_underlyingPrice = 1010;
    auto in = inputs(990, 1000, kNow + 60 * kDay);
    in.m_index = 1;
    in.m_exerciseStyle = 'e';
    LOCAL_RESULT r;
    Risks::combinedProcess(p, in, Risks::Shifts(), r);
    const auto theo = lib.calls("theo");
    ASSERT_EQ(theo.size(), 2u);
    EXPECT_DOUBLE_EQ(theo[0].S, 1000);  // current: T = 0.5
    EXPECT_DOUBLE_EQ(theo[1].S, 995);   // target: T = 0.25
    EXPECT_TRUE(theo[0].european);
    EXPECT_EQ(lib.calls("greeks")[0].style, 'e');
}

// The gap is scaled by target time over own time. An own time of 0 would divide by zero and a
// negative one would reverse the gap, so the point price is used unchanged.
TEST_F(RiskChart2DValuation, IndexAdjustmentSkippedWithoutOwnTimeToExpiry) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    for (double own : {0.0, -0.1}) {
        // Recorded calls pile up between rounds, so they are cleared to keep the count and index 0
        // valid.
        lib.clear();
        auto p = position(1000, false, 1, 3, own);
        p.m_underlyingPrice = 1010;
        auto in = inputs(990, 1000, kNow + 60 * kDay);
        in.m_index = 1;
        LOCAL_RESULT r;
        Risks::combinedProcess(p, in, Risks::Shifts(), r);
        const auto theo = lib.calls("theo");
        ASSERT_EQ(theo.size(), 1u) << own;  // expired now, live at the target date
        EXPECT_EQ(theo[0].S, 990) << own;
        EXPECT_TRUE(std::isfinite(r.m_pnl3)) << own;
    }
}

TEST_F(RiskChart2DValuation, DividendMovesToTheTargetDateAndDropsOnceItIsPaid) {
    // The dividend time is reduced by the years that pass until the target. 0.3 - (0.5 - 0.25)
    // leaves 0.05. 0.2 gives -0.05 and is dropped, and so is 0.3 - (0.5 - 0.2) = 0, since a
    // dividend due exactly at the target no longer counts.
    struct Row {
        double dividendTime, targetYears;
        std::size_t targetCount;
        double targetTime;
    } rows[] = {{0.3, 0.25, 1, 0.05}, {0.2, 0.25, 0, 0}, {0.3, 0.2, 0, 0}};
    for (const auto& row : rows) {
        lib.clear();
        lib.time = [&](const fakepricing::Call&) { return row.targetYears; };
        auto p = position(100, false, 1, 3, 0.5);
        p.m_dividendAmount = 1.5f;
        p.m_dividendTime = row.dividendTime;
        LOCAL_RESULT r;
        Risks::combinedProcess(p, inputs(100, 100, kNow + 90 * kDay), Risks::Shifts(), r);
        const auto theo = lib.calls("theo");
        ASSERT_EQ(theo.size(), 2u);
        ASSERT_EQ(theo[0].amounts.size(), 1u);
        // The current pass still sees the dividend at its original time, even where the target
        // pass drops it.
        EXPECT_EQ(theo[0].times[0], row.dividendTime);
        ASSERT_EQ(theo[1].amounts.size(), row.targetCount) << row.dividendTime << " " << row.targetYears;
        if (row.targetCount) {
            EXPECT_EQ(theo[1].amounts[0], 1.5);
            EXPECT_DOUBLE_EQ(theo[1].times[0], row.targetTime);
        }
    }
}

// The error stops this position at its first library call but does not reach the caller, so the
// other positions of a chart can still be valued.
TEST_F(RiskChart2DValuation, LibraryErrorIsLoggedAndSkipsTheTargetPass) {
    lib.theo = [](const fakepricing::Call&) -> double { throw std::runtime_error("m_pfCalcTheoPrice is null"); };
    LOCAL_RESULT r;
    Risks::combinedProcess(position(100, false, 1, 3, 0.5), inputs(100, 100, kNow + kDay), Risks::Shifts(), r);
    EXPECT_EQ(lib.order(), "theo");
    EXPECT_EQ(log.text(), "\n[error]m_pfCalcTheoPrice is null");
}

// The curves come in blocks of six per scenario, starting at 0, 6, 12 and 18, in the order profit,
// delta, gamma, theta, rho, vega. Index 17 is therefore the vega of scenario 2, and 22 the rho of
// scenario 3.
TEST(RiskChart2DTotals, AddSharesRoundingAndCurveOrder) {
    LOCAL_RESULT r;
    r.m_pnl0 = 0.0009;  // below 0.001: not counted
    r.m_pnl1 = 1;
    r.m_pnl2 = 2;
    r.m_pnl3 = 3;
    r.m_greeks0.m_delta = 10, r.m_greeks0.m_gamma = 11, r.m_greeks0.m_theta = 12, r.m_greeks0.m_rho = 13,
    r.m_greeks0.m_vega = 14;
    r.m_greeks2.m_vega = 25;
    r.m_greeks3.m_rho = 34;
    RISK_TOTALS t;
    t.resize(3);
    t.add(1, r, 105, 100, 50);
    const double shares = 250;  // (105 - 100) x 50
    EXPECT_EQ(t.m_curves[0][1], shares);
    EXPECT_EQ(t.m_curves[6][1], 1 + shares);
    EXPECT_EQ(t.m_curves[12][1], 2 + shares);
    EXPECT_EQ(t.m_curves[18][1], 3 + shares);
    // The stock's 50 shares are added to the option delta, 10 + 50. Curve 7 shows them alone,
    // because scenario 1 has no option delta.
    EXPECT_EQ(t.m_curves[1][1], 60);
    EXPECT_EQ(t.m_curves[2][1], 11);
    EXPECT_EQ(t.m_curves[3][1], 12);
    EXPECT_EQ(t.m_curves[4][1], 13);
    EXPECT_EQ(t.m_curves[5][1], 14);
    EXPECT_EQ(t.m_curves[7][1], 50);
    EXPECT_EQ(t.m_curves[17][1], 25);
    EXPECT_EQ(t.m_curves[22][1], 34);
    // Nothing but point 1 has been written so far, so its neighbours must still be 0. This has to
    // be checked before the next add() fills point 0.
    for (const auto& curve : t.m_curves) {
        EXPECT_EQ(curve.size(), 3u);
        EXPECT_EQ(curve[0], 0.0);
        EXPECT_EQ(curve[2], 0.0);
    }
    // The cut-off applies to the magnitude and excludes the limit itself: 0.0009 was dropped
    // above, while -0.001 counts.
    r.m_pnl0 = -0.001;
    t.add(0, r, 100, 100, 0);
    EXPECT_EQ(t.m_curves[0][0], -0.001);
}

}  // namespace
