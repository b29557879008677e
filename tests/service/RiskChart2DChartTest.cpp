// The two-dimensional risk chart as a whole: grid, preparation, the two threads and the reply,
// through the model and through the RISK_2D handler.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/thread/exceptions.hpp>

#include "service/calc/WorkBound.h"
#include "service/handlers/HandlerFactories.h"
#include "service/models/RiskChart/RiskChart2D.h"
#include "service/models/RiskChart/Risks.h"
#include "tests/common/LogCapture.h"
#include "tests/common/RiskChart2DBuilders.h"
#include "tests/service/FakeClosedFormPricing.h"
#include "tests/service/PacketsTestBytes.h"

using models::RiskChart::RiskChart;
using Request = Packets::Incoming::RiskChart2DInputsPacket;
using Reply = Packets::Outgoing::RiskChart2DResult;

namespace {

const double kNow = 1.7e12;
// Dates are in milliseconds and a day has 86400000 of them, so this is 30 days on.
const double kLater = kNow + 86400000.0 * 30;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// At 30 percent, model 2, a base price of 1.
VO::v3::PositionVO position(long long id, double key, float strike, bool put, float quantity, double tte = 0.5) {
    return riskchart2d::Position().id(id).key(key).strike(strike).put(put).quantity(quantity).years(tte)
        .volatility(30).rates(0.05f, 0.05f).model(2).base(1);
}

// Its base prices kept, unless a test says otherwise.
riskchart2d::StockPtr stock(const std::string& symbol, double price, int shares,
                            std::vector<VO::v3::PositionVO> positions = {}) {
    riskchart2d::StockPtr s = riskchart2d::stock(symbol, price, shares, std::move(positions));
    // With the flag off, the calculation reprices each base through the library before the chart
    // starts, which would replace the base of 1 and add calls to the record.
    s->m_keepBasePrices = true;
    return s;
}

// The two switches work in opposite senses. At 1 the shift switch keeps the shifted profit curves
// and 0 zeroes them, while the per-strike lists are left out at 1 and filled at 0. The centre
// price is not set here, and the grid is then centred on the stock's own price.
Request request(int range, int stepMode) {
    Request r;
    r.m_rangePercent = range;
    r.m_stepMode = stepMode;
    r.m_currentDate = kNow;
    r.m_targetDate = kLater;
    r.m_shiftSwitch = 1;
    r.m_perStrikeSwitch = 1;
    return r;
}

// Members are built from the top down and destroyed in reverse, so the scope is there before the
// fake library and goes after it.
struct RiskChart2DChart : ::testing::Test {
    FakeCalcDllScope scope;
    fakepricing::Library lib;
    Logging::Capture log;
    Reply reply;

    // The request is changed in place: its positions come back sorted, with adjusted times and
    // possibly new volatilities and base prices, which several tests read afterwards.
    void calculate(Request& r) { RiskChart().calculate(r, reply); }
};

// With one share of a stock priced 0, the current P&L curve is the grid itself.
TEST_F(RiskChart2DChart, GridPointsPerRangeAndStepMode) {
    // Step modes 1, 2 and 3 space the points 1, 2 and 5 apart around a centre of 100. The number
    // of intervals is twice the range divided by that step, rounded down, and there is one point
    // more: range 10 in mode 3 gives 20 / 5 + 1 = 5 points, and range 2 gives 4 / 5 = 0 intervals,
    // leaving only the lowest point, 98.
    struct Case {
        const char* name;
        int range, stepMode;
        // In the automatic case the volatility sets the grid: 31.75 percent gives 90 to 110 in
        // steps of 2, although the step mode is 1. The multiplier stretches offset and step alike:
        // range 5 in mode 2 with multiplier 2 starts at 100 - 5 x 2 = 90 and advances by 4.
        double volatility, multiplier;
        std::vector<double> points;
    };
    const Case cases[] = {
        {"range 10, step mode 2", 10, 2, 0, 1, {90, 92, 94, 96, 98, 100, 102, 104, 106, 108, 110}},
        {"range 10, step mode 3", 10, 3, 0, 1, {90, 95, 100, 105, 110}},
        {"automatic at 31.75 percent", 100, 1, 31.75, 1, {90, 92, 94, 96, 98, 100, 102, 104, 106, 108, 110}},
        {"range 0", 0, 2, 0, 1, {100}},
        {"range 2, step mode 3", 2, 3, 0, 1, {98}},
        {"multiplier 2", 5, 2, 0, 2, {90, 94, 98, 102, 106, 110}},
        {"below zero clamped", 150, 3, 0, 1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95,
          100, 105, 110, 115, 120, 125, 130, 135, 140, 145, 150, 155, 160, 165, 170, 175, 180, 185, 190, 195, 200,
          205, 210, 215, 220, 225, 230, 235, 240, 245, 250}},
        {"n = -1: no points", -1, 2, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = request(c.range, c.stepMode);
        r.m_volatility = c.volatility;
        r.m_centerPrice = 100;
        r.m_stocks = {stock("IBM", 0, 1)};
        r.m_stocks[0]->m_rangeMultiplier = c.multiplier;
        // Starts each case from an empty reply, so a curve left over from the previous case cannot
        // satisfy the checks.
        reply = Reply();
        calculate(r);
        ASSERT_EQ(reply.m_curves[0].size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) EXPECT_NEAR(reply.m_curves[0][i], c.points[i], 1e-9) << i;
        // Every curve has the length of the grid, including length 0 for range -1, where -1
        // intervals plus one make no points.
        for (const auto& curve : reply.m_curves) EXPECT_EQ(curve.size(), c.points.size());
    }
    // Step mode 1 has one point per percent: 2 x 10 + 1 = 21.
    Request steps = request(10, 1);
    steps.m_centerPrice = 100;
    steps.m_stocks = {stock("IBM", 0, 1)};
    calculate(steps);
    ASSERT_EQ(reply.m_curves[0].size(), 21u);
    EXPECT_NEAR(reply.m_curves[0][1], 91, 1e-9);
    EXPECT_NEAR(reply.m_curves[0][20], 110, 1e-9);
}

// The limit is 10000 points, not intervals: range 10000 in step mode 2 would need 10001 and is
// refused, while 9999 just fits. Range -2 has -2 intervals and so -1 points, which ends in a
// length error instead.
TEST_F(RiskChart2DChart, RefusedPointCountsAndRanges) {
    struct Case {
        const char* name;
        int range, stepMode;
        double volatility;
        // Chooses the expected exception. std::length_error is a logic error and not a runtime
        // error, so neither expectation can pass on the other's exception.
        bool lengthError;
    };
    const Case cases[] = {
        {"2^31 - 1 in step mode 1", INT_MAX, 1, 0, false},
        {"2^31 - 1 in step mode 2", INT_MAX, 2, 0, false},
        {"10,000 intervals", 10000, 2, 0, false},
        {"automatic range of a NaN volatility", 100, 2, kNaN, false},
        {"automatic range of a huge volatility", 100, 2, 1e300, false},
        {"n = -2", -2, 2, 0, true},
        {"most negative range", INT_MIN, 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = request(c.range, c.stepMode);
        r.m_volatility = c.volatility;
        r.m_stocks = {stock("IBM", 100, 10, {position(1, 5, 100, false, 1)})};
        if (c.lengthError)
            EXPECT_THROW(calculate(r), std::length_error);
        else
            EXPECT_THROW(calculate(r), std::runtime_error);
        // The refusal has to come before any pricing, even though the stock has a position to
        // price.
        EXPECT_TRUE(lib.calls().empty());
    }
    // The largest grid that is still accepted.
    Request most = request(9999, 2);
    most.m_stocks = {stock("IBM", 100, 10)};
    calculate(most);
    EXPECT_EQ(reply.m_curves[0].size(), 10000u);
}

// A stock's own prices replace the grid points one for one in the block at 18. At point 0, IBM
// adds (101 - 100) x 10 = 10 and XYZ adds 60 - 50 = 10. IBM has no fourth price, so point 3 holds
// only XYZ's 63 - 50 = 13, and of XYZ's 15 prices the last four find no point.
TEST_F(RiskChart2DChart, ExplicitPricesFillAtMostTheCurvePoints) {
    Request r = request(10, 2);
    r.m_stocks = {stock("IBM", 100, 10), stock("XYZ", 50, 1)};
    r.m_stocks[0]->m_prices = {101, 102, 103};
    for (int i = 0; i < 15; ++i) r.m_stocks[1]->m_prices.push_back(60 + i);
    calculate(r);
    ASSERT_EQ(reply.m_curves[18].size(), 11u);
    EXPECT_EQ(reply.m_curves[18][0], 10 + 10);
    EXPECT_EQ(reply.m_curves[18][2], 30 + 12);
    EXPECT_EQ(reply.m_curves[18][3], 13);
    EXPECT_EQ(reply.m_curves[18][10], 20);
    ASSERT_EQ(reply.m_stockCurves.size(), 2u);
    // Past its last explicit price a stock's own curve stays at zero.
    EXPECT_EQ(reply.m_stockCurves[0].second[0][3], 0.0);
    EXPECT_EQ(reply.m_stockCurves[1].second[0][10], 20);
}

// The 24 curves form four blocks of six, starting at 0, 6, 12 and 18, with the P&L first in each
// and the delta second. Shares have a delta of one each and no other greek, so the remaining
// curves are zero.
TEST_F(RiskChart2DChart, StockWithoutPositionsCarriesItsSharesInEveryScenario) {
    Request r = request(10, 2);
    r.m_centerPrice = 110;
    // 0 turns the per-strike lists on, to show that a stock without positions still gets an entry
    // with nothing in it.
    r.m_perStrikeSwitch = 0;
    r.m_stocks = {stock("IBM", 100, 50), stock("ZERO", 20, 0)};
    calculate(r);
    // The centre is 110, the shares' P&L is measured from the stock price.
    for (int k : {0, 6, 12, 18}) EXPECT_NEAR(reply.m_curves[k][5], (110 - 100) * 50, 1e-9) << k;
    // Both stocks are summed here, but the second has no shares, which leaves the 50 of the first.
    for (int k : {1, 7, 13, 19}) EXPECT_EQ(reply.m_curves[k][5], 50) << k;
    for (int k : {2, 3, 4, 5, 23}) EXPECT_EQ(reply.m_curves[k][5], 0) << k;
    ASSERT_EQ(reply.m_stockCurves.size(), 2u);
    EXPECT_EQ(reply.m_stockCurves[1].first, "ZERO");
    EXPECT_EQ(reply.m_stockCurves[1].second.size(), 1u);
    // A stock with neither shares nor positions still sends a curve, of full length and all zeros.
    EXPECT_EQ(reply.m_stockCurves[1].second[0], std::vector<double>(11, 0.0));
    ASSERT_EQ(reply.m_strikeSets.size(), 2u);
    EXPECT_TRUE(reply.m_strikeSets[0].second.empty());
    ASSERT_EQ(reply.m_perStrike.size(), 2u);
    EXPECT_TRUE(reply.m_perStrike[1].second.empty());
    // The shares have an entry of their own under the key 0.0.
    EXPECT_EQ(reply.m_greeksByExpiration.at(0.0).m_delta, 50);
    EXPECT_TRUE(lib.calls().empty());
}

TEST_F(RiskChart2DChart, NoStocks) {
    Request r = request(10, 1);
    r.m_perStrikeSwitch = 0;
    calculate(r);
    // With nothing to add up, the curves still have the full 21 points of the grid.
    for (const auto& curve : reply.m_curves) EXPECT_EQ(curve, std::vector<double>(21, 0.0));
    EXPECT_TRUE(reply.m_stockCurves.empty());
    EXPECT_TRUE(reply.m_strikeSets.empty());
    EXPECT_TRUE(reply.m_perStrike.empty());
    ASSERT_EQ(reply.m_greeksByExpiration.size(), 1u);
    // The key -1.0 holds the totals, which are there even without stocks; the shares' entry at 0.0
    // is not.
    EXPECT_EQ(reply.m_greeksByExpiration.count(-1.0), 1u);
}

TEST_F(RiskChart2DChart, ShiftSwitchZeroClearsTheShiftedProfitCurves) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    for (int shiftSwitch : {1, 0}) {
        SCOPED_TRACE(shiftSwitch);
        Request r = request(10, 2);
        r.m_shiftSwitch = static_cast<std::uint8_t>(shiftSwitch);
        // The shift is looked up by expiration key, so 5 has to match the key of the position
        // below.
        r.m_volShifts[5] = 0.1;
        r.m_stocks = {stock("IBM", 100, 10, {position(1, 5, 100, false, 1)})};
        reply = Reply();
        calculate(r);
        // Curves 6 and 12 are the P&L of the two shifted blocks. The switch clears only these.
        for (int k : {6, 12}) {
            bool allZero = true;
            for (double v : reply.m_curves[k]) allZero = allZero && v == 0.0;
            EXPECT_EQ(allZero, shiftSwitch == 0) << k;
        }
        // The delta of a shifted block survives either way.
        EXPECT_NE(reply.m_curves[7][5], 0.0);
    }
}

// Strikes are collected across expirations: 110 occurs under the keys 5 and 6 but gets one record.
// Records follow the strikes in ascending order, so index 0 is 90 and index 1 is 110.
TEST_F(RiskChart2DChart, PerStrikeValuesAtEachDistinctStrike) {
    Request r = request(10, 2);
    r.m_perStrikeSwitch = 0;
    r.m_stocks = {stock("IBM", 100, 10,
                        {position(1, 5, 110, false, 1), position(2, 5, 90, true, 1), position(3, 6, 110, false, 2)})};
    calculate(r);
    ASSERT_EQ(reply.m_strikeSets.size(), 1u);
    EXPECT_EQ(reply.m_strikeSets[0].first, "IBM");
    // Copied into a vector so that the contents can be compared without regard to the set's type.
    EXPECT_EQ(std::vector<double>(reply.m_strikeSets[0].second.begin(), reply.m_strikeSets[0].second.end()),
              (std::vector<double>{90, 110}));
    ASSERT_EQ(reply.m_perStrike.size(), 1u);
    const auto& records = reply.m_perStrike[0].second;
    ASSERT_EQ(records.size(), 2u);
    // The strike 110 is also the grid's last point: the same values.
    for (int k = 0; k < 24; ++k) EXPECT_DOUBLE_EQ(records[1].m_values[k], reply.m_curves[k][10]) << k;
    // The strike 90 is the grid's first point, hence the match with curve point 0.
    EXPECT_EQ(records[0].m_values[0], reply.m_curves[0][0]);

    Request off = request(10, 2);
    off.m_stocks = {stock("IBM", 100, 10, {position(1, 5, 110, false, 1)})};
    // Emptied because the lists of the first calculation would otherwise still be there if this
    // one left them untouched.
    reply = Reply();
    calculate(off);
    EXPECT_TRUE(reply.m_strikeSets.empty());
    EXPECT_TRUE(reply.m_perStrike.empty());
}

TEST_F(RiskChart2DChart, PreparationSortsTakesTheLargestTimeAndRecomputesBasePrices) {
    lib.theo = [](const fakepricing::Call& c) { return c.S / 10 + c.T; };
    Request r = request(0, 2);
    r.m_targetDate = kNow;
    auto s = stock("IBM", 100, 0,
                   {position(1, 6, 100, false, 1, 0.30), position(2, 5, 110, false, 1, 0.10),
                    position(3, 5, 100, true, 1, 0.12)});
    s->m_keepBasePrices = false;
    // These indexes are those before sorting: 0 is id 1 and 1 is id 2. After the calculation the
    // same ids stand at 2 and 1.
    s->m_positions[0].m_dividendAmount = 2;
    s->m_positions[0].m_dividendTime = 0.3;  // inside the time to expiry
    s->m_positions[1].m_dividendAmount = 2;
    s->m_positions[1].m_dividendTime = 0.2;  // after it
    auto index = stock("^SPX", 1000, 0, {position(4, 5, 1000, false, 1, 0.2)});
    index->m_keepBasePrices = false;
    // The index is repriced at this underlying price and not at the stock price of 1000, hence
    // 1010 / 10 + 0.2 for its base.
    index->m_positions[0].m_underlyingPrice = 1010;
    auto kept = stock("KEEP", 100, 0, {position(5, 5, 100, false, 1)});
    r.m_stocks = {s, index, kept};
    calculate(r);

    const auto& p = s->m_positions;
    EXPECT_EQ(p[0].m_id, 3);
    EXPECT_EQ(p[1].m_id, 2);
    EXPECT_EQ(p[2].m_id, 1);
    EXPECT_EQ(p[0].m_timeToExpiry, 0.12);
    EXPECT_EQ(p[1].m_timeToExpiry, 0.12);
    EXPECT_EQ(p[2].m_timeToExpiry, 0.30);
    EXPECT_EQ(p[0].m_basePrice, static_cast<float>(10 + 0.12));
    EXPECT_EQ(index->m_positions[0].m_basePrice, static_cast<float>(101 + 0.2));
    EXPECT_EQ(kept->m_positions[0].m_basePrice, 1.0f);
    // The first four calls are the base prices, made before the chart's threads start: ids 3, 2
    // and 1, then the index. The stock that keeps its bases adds none, and the chart's own calls
    // follow.
    const auto theo = lib.calls("theo");
    ASSERT_GE(theo.size(), 4u);
    EXPECT_EQ(theo[1].amounts, std::vector<double>{});  // dividend time 0.2 after the adjusted 0.12
    EXPECT_EQ(theo[2].amounts, std::vector<double>{2});
    EXPECT_TRUE(theo[3].european);
    EXPECT_EQ(theo[3].S, 1010);
}

// The two threads must not share positions. The chart's thread writes the fitted volatility and
// the library's mid into the request's stocks, while the greeks' thread goes on with the values
// from before the fit.
TEST_F(RiskChart2DChart, FitRewritesTheChartsVolatilitiesAndMidBasesButNotTheGreeksThreads) {
    // Every quote solves to 20 percent; the greeks report the volatility they were given as vega.
    lib.iv = [](const fakepricing::Call&) { return 0.2; };
    lib.greeks = [](const fakepricing::Call& c) {
        fakepricing::Greeks g;
        g.vega = c.v;
        return g;
    };
    lib.mids[1] = 4.25;
    // Beyond the range of a float, so the base price ends up infinite.
    lib.mids[3] = 1e300;
    Request r = request(10, 2);
    r.m_fitSwitch = 1;
    r.m_targetDate = kNow;
    auto s = stock("IBM", 100, 0, {position(1, 5, 100, false, 1), position(2, 5, 105, false, 1)});
    auto huge = stock("HUGE", 100, 0, {position(3, 5, 100, false, 1)});
    // The quotes are filed under the expiration key of the positions, with strikes from 90 to 110
    // in steps of 5. The fit needs at least three distinct strikes.
    s->m_skewQuotes[5] = {};
    for (int k = 0; k < 5; ++k) s->m_skewQuotes[5][k].m_strike = 90 + 5 * k;
    huge->m_skewQuotes = s->m_skewQuotes;
    r.m_stocks = {s, huge};
    calculate(r);
    EXPECT_EQ(s->m_positions[0].m_volatility, 20.0f);
    EXPECT_EQ(s->m_positions[0].m_basePrice, 4.25f);
    EXPECT_EQ(s->m_positions[1].m_basePrice, 0.0f);  // unknown to the library
    EXPECT_EQ(huge->m_positions[0].m_basePrice, std::numeric_limits<float>::infinity());
    // Three positions at the original 30 percent; had the fit reached this thread, the sum would
    // be 0.6.
    EXPECT_DOUBLE_EQ(reply.m_greeksByExpiration.at(5).m_vega, 0.3 + 0.3 + 0.3);
    // Curve 5 carries the vega here, whereas on the wire the vega comes before the rho.
    EXPECT_DOUBLE_EQ(reply.m_curves[5][5], 0.2 + 0.2 + 0.2);  // the chart at the fitted 20 percent
}

// The failing fit ends the chart's loop at the second stock, so the third is missing although
// nothing is wrong with it. The error is logged and not thrown, and what was finished before it
// stays in the reply.
TEST_F(RiskChart2DChart, ChartThreadStopsAtAFailingStockAndTheReplyKeepsTheOthers) {
    Request r = request(10, 2);
    r.m_fitSwitch = 1;
    auto good = stock("IBM", 100, 10);
    auto bad = stock("BAD", 100, 20, {position(1, 5, 100, false, 1)});
    bad->m_skewQuotes[5] = {};  // five quotes at strike 0: one node
    auto after = stock("AFTER", 100, 30);
    r.m_stocks = {good, bad, after};
    calculate(r);
    ASSERT_EQ(reply.m_stockCurves.size(), 1u);
    EXPECT_EQ(reply.m_stockCurves[0].first, "IBM");
    EXPECT_TRUE(log.contains("\n[error]exception: Not enough nodes, should be at least 3")) << log.text();
    // Only the 10 shares of the first stock got into the chart's delta.
    EXPECT_EQ(reply.m_curves[1][0], 10);
    // The greeks do no fitting and so cover all three stocks: 10 + 20 + 30 = 60.
    EXPECT_EQ(reply.m_greeksByExpiration.at(0.0).m_delta, 60);
}

TEST_F(RiskChart2DChart, WithoutTheLibraryOnlySharesCount) {
    FakeCalcDll::Unbind();
    Request r = request(10, 2);
    r.m_stocks = {stock("IBM", 100, 10, {position(1, 5, 100, false, 1), position(2, 5, 110, false, 1)})};
    calculate(r);
    // The 10 shares gain (110 - 100) x 10 at the last point; the two options add nothing.
    EXPECT_EQ(reply.m_curves[18][10], 100);
    EXPECT_EQ(reply.m_curves[19][0], 10);
    EXPECT_TRUE(log.contains("\n[error]m_pfGetWeightedTimeToExpiration is null") ||
                log.contains("\n[error]m_pfCalcTheoPrice is null"));
    EXPECT_TRUE(log.contains("\n[error]exception: m_pfGetWeightedTimeToExpiration is null")) << log.text();
    std::size_t lines = 0;
    // Whole entries are compared, so a line with the exception prefix is not counted. Two
    // positions at 11 points make 22.
    for (const auto& e : log.entries()) lines += e == "\n[error]m_pfCalcTheoPrice is null";
    EXPECT_EQ(lines, 2u * 11u);  // each position at each point

    Request recompute = request(10, 2);
    recompute.m_stocks = {stock("IBM", 100, 10, {position(1, 5, 100, false, 1)})};
    recompute.m_stocks[0]->m_keepBasePrices = false;
    // Base prices are recomputed before the threads start, so here the missing export reaches the
    // caller and not the log.
    EXPECT_THROW(calculate(recompute), std::runtime_error);
}

// NaN acts as an ordinary key or strike that sorts last. Key 5 comes first with id 3 (strike 100)
// and id 2 (strike NaN), then the NaN key with id 4 (90) and id 1 (100). The distinct strikes are
// 90, 100 and NaN.
TEST_F(RiskChart2DChart, NanKeysStrikesAndShiftsAreComputed) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    Request r = request(10, 2);
    r.m_perStrikeSwitch = 0;
    // This entry can be found again only if the map treats all NaN keys as equal, which plain
    // comparison does not give.
    r.m_volShifts[kNaN] = 0.2;
    r.m_volShifts[5] = 0.1;
    r.m_stocks = {stock("IBM", 100, 10,
                        {position(1, kNaN, 100, false, 1), position(2, 5, static_cast<float>(kNaN), true, 1),
                         position(3, 5, 100, false, 1), position(4, kNaN, 90, false, 1)})};
    calculate(r);
    const auto& p = r.m_stocks[0]->m_positions;
    EXPECT_EQ(p[0].m_id, 3);
    EXPECT_EQ(p[1].m_id, 2);
    EXPECT_EQ(p[2].m_id, 4);
    EXPECT_EQ(p[3].m_id, 1);
    EXPECT_EQ(reply.m_strikeSets[0].second.size(), 3u);
    EXPECT_TRUE(std::isnan(*reply.m_strikeSets[0].second.rbegin()));
    EXPECT_EQ(reply.m_greeksByExpiration.size(), 4u);  // 5, NaN, shares, totals
    bool shiftedByTwenty = false;
    // A shift of 0.2 turns 30 percent into 0.30 x 1.2 = 0.36. The shift for key 5 gives 0.33, so
    // 0.36 can only come from the NaN entry.
    for (const auto& c : lib.calls("theo")) shiftedByTwenty = shiftedByTwenty || std::fabs(c.v - 0.36) < 1e-12;
    EXPECT_TRUE(shiftedByTwenty);
}

TEST_F(RiskChart2DChart, SecondThreadFailingToStartJoinsTheFirst) {
    std::atomic<bool> chartEnded{false};
    int started = 0;
    RiskChart chart([&](std::function<void()> body) {
        // The count is 0 at the first start and 1 at the second, which is the one that fails.
        if (started++ == 1) throw boost::thread_resource_error(EAGAIN, "boost::thread_resource_error");
        // The body is copied because the thread may still need it after this starter has returned.
        // The flag is a reference to a local of the test, which holds only because the first
        // thread is joined before the exception leaves.
        return boost::thread([body, &chartEnded] {
            body();
            chartEnded = true;
        });
    });
    Request r = request(10, 1);
    r.m_stocks = {stock("IBM", 100, 10, {position(1, 5, 100, false, 1)})};
    EXPECT_THROW(chart.calculate(r, reply), boost::thread_resource_error);
    // Already true when the exception arrives, which shows that the chart's thread was waited for.
    EXPECT_TRUE(chartEnded);
    EXPECT_EQ(started, 2);
}

// ---- through the handler ----

using packets_test::Bytes;
using packets_test::PositionBytes;

// The fields go out in the order the handler reads them. The stock count is written ahead of the
// stocks and cannot be worked out from their bytes, so the caller has to pass the number it
// appended.
Bytes requestBody(std::int32_t range, std::int32_t stepMode, std::uint8_t shiftSwitch, const Bytes& stocks,
                  std::int32_t stockCount) {
    Bytes b;
    b.i32(1).i32(0).i32(range).i32(stepMode).f64(0).f64(0).f64(kLater).f64(kNow).u8(shiftSwitch).i32(stockCount);
    b.append(stocks);
    b.f64(5.0).f64(0.1).f64(0.0).f64(0.0);
    return b;
}

Bytes stockBytes(const std::string& symbol, double price, std::int32_t shares, const std::vector<PositionBytes>& ps) {
    Bytes b;
    // The position count comes directly before the positions and is taken from the list, so the
    // two cannot disagree.
    b.str(symbol).str("").f64(1.0).f64(price).i32(shares).u8(1).u32(0).u32(static_cast<std::uint32_t>(ps.size()));
    for (const auto& p : ps) b.append(p.bytes());
    b.f64(0.0);
    return b;
}

// Copies instead of casting the pointer, since the offset need not be aligned for a double. There
// is no bounds check: the caller has to make sure that offset + 8 x count lies within the bytes.
std::vector<double> doublesAt(const std::vector<char>& bytes, std::size_t offset, std::size_t count) {
    std::vector<double> out(count);
    std::memcpy(out.data(), bytes.data() + offset, count * sizeof(double));
    return out;
}

// The fakes return the same values for every call, so all scenarios agree and a curve in the wrong
// place shows up as the wrong greek.
TEST_F(RiskChart2DChart, HandlerWritesTheCurvesInWireOrder) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    lib.theo = [](const fakepricing::Call&) { return 2.0; };
    lib.greeks = fakepricing::fixedGreeks;
    PositionBytes p;
    p.expiration = 5.0;
    p.quantity = 1;
    p.isPut = 0;
    // Has to stay 1: a base recomputed by the library would be 2.0, and the P&L expected below
    // would be 0.
    p.basePrice = 1;
    p.nonStandard = 0;
    const Bytes body = requestBody(10, 2, 1, Bytes().append(stockBytes("IBM", 100, 7, {p})), 1);
    packets_test::PacketStream in(body);
    std::vector<char> out;
    Handlers::makeRiskChart2DHandler()->handle(in.stream(), out, packets_test::requestId());

    // 11 points, rows -1, 0 and 5, one stock curve, no per-strike lists.
    const std::uint32_t size = 28 + 4 + 24 * 88 + 4 + 3 * 80 + 4 + (4 + 3 + 88) + 4 + 4;
    // Adds up to 2495 bytes, with 88 for a curve of 11 doubles. It is an assertion because the
    // reads at fixed offsets below need the reply to be that long.
    ASSERT_EQ(out.size(), size);
    const Bytes header = packets_test::replyHeader(1872, size);
    // Only the header's own length is compared, so the rest of the reply does not matter here.
    EXPECT_TRUE(std::equal(header.data().begin(), header.data().end(), out.begin()));
    std::uint32_t points = 0;
    std::memcpy(&points, out.data() + 28, 4);
    EXPECT_EQ(points, 11u);
    // The curves start at 32, after the 28-byte header and the 4-byte point count; curve 12 starts
    // at 32 + 88 x 12 = 1088. Point 5 is the centre, where the shares have no P&L and the 100
    // comes from the option alone.
    auto wire = [&](int position) { return doublesAt(out, 32 + 88 * position, 11)[5]; };
    // Current: P&L (2 - 1) x 100, delta 40 + 7 shares, gamma, theta, vega, rho.
    const double current[] = {100, 47, 5, -2, 1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wire(i), current[i]) << i;
    for (int i = 6; i < 12; ++i) EXPECT_EQ(wire(i), current[i - 6]) << i;
    // Shifted pairs: P&L up, down; delta up, down; gamma; theta; vega; rho.
    const double shifted[] = {100, 100, 47, 47, 5, 5, -2, -2, 1, 1, 3, 3};
    // On the wire the two shifts alternate greek by greek, while the model keeps each shift as a
    // block of six, so the handler has to interleave them.
    for (int i = 12; i < 24; ++i) EXPECT_EQ(wire(i), shifted[i - 12]) << i;
}

// The range asks for 2 x 2147483647 + 1 = 4294967295 points. The exact number in the text shows
// that the count is made without overflowing a 32-bit int.
TEST_F(RiskChart2DChart, HandlerRefusesAHugeRangeWithoutAReply) {
    const Bytes body = requestBody(INT_MAX, 1, 1, Bytes().append(stockBytes("IBM", 100, 7, {})), 1);
    packets_test::PacketStream in(body);
    std::vector<char> out;
    try {
        Handlers::makeRiskChart2DHandler()->handle(in.stream(), out, packets_test::requestId());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "risk chart refused: 4294967295 points, at most 10000");
    }
    // The calculation fails before a single byte is written, so no partial header is left in the
    // buffer.
    EXPECT_TRUE(out.empty());
}

}  // namespace
