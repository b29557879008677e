/*
 * Runs table requests through the handler and checks both the reply and the arguments that reached
 * the recording fakes. A reply holds the mid price as a float at byte 28, the row count at 32, and
 * from 36 one 144-byte row per level: six figures in three volatility columns, as doubles. The
 * fakes return fixed numbers, so the sums show quantity and sign directly, and the recorded calls
 * show times, volatilities and dividends. The record is one static object, so it is emptied before
 * each test and partly again inside loops that run several cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "service/calc/Calculations.h"
#include "service/handlers/RiskHandlers.h"
#include "tests/common/LogCapture.h"
#include "tests/service/RiskFakes.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;

namespace {

class RiskTable : public ::testing::Test {
protected:
    // Without this reset, calls recorded by an earlier test in the same process would be counted
    // here, and its library times or throw setting would still apply.
    void SetUp() override { riskfakes::bindFresh(); }
    std::vector<char> answer(const TableRequest& r) { return run(m_handler, r.body()); }

    FakeCalcDllScope m_scope;
    Handlers::RiskTableHandler m_handler;
};

std::size_t rows(const std::vector<char>& reply) { return at<std::uint32_t>(reply, 32); }
float midPrice(const std::vector<char>& reply) { return at<float>(reply, 28); }

}  // namespace

// With no level to take the mid price from, the underlying stands in for it. The position in the
// list must not produce a row of its own.
TEST_F(RiskTable, NoLevelsGiveThreeEmptyListsAndTheUnderlyingAsMidPrice) {
    TableRequest r;
    r.underlying = 101.5f;
    r.list = {call(1, 100, 1e12, 0.5)};
    const std::vector<char> reply = answer(r);
    ASSERT_EQ(reply.size(), 36u);
    EXPECT_TRUE(hasHeader(reply, 512));
    EXPECT_EQ(rows(reply), 0u);
    EXPECT_EQ(midPrice(reply), 101.5f);
}

// The expected prices match adding half a cent and cutting toward zero: -7.5 becomes -750 + 0.5 =
// -749.5, then -749, so -7.49. 3.0e9 in cents is 3e11, too big for 32 bits, and 1.0e30f, too big
// for 64 bits as well, stays as it is.
TEST_F(RiskTable, LevelsAreRoundedToCentsInSixtyFourBitsExceptTheMiddleOneAtCentreZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float centre;
        std::vector<float> levels;
        std::vector<double> prices;
    } cases[] = {
        {"rounded", 100, {101.234f, 99.996f, 12.345f}, {101.23, 100.00, 12.35}},
        {"centre 0: the middle level unrounded", 0, {101.234f, 99.996f, 12.345f}, {101.23, 99.996f, 12.35}},
        {"beyond 32 bits", 100, {3.0e9f, 2.5e7f, 1.0e30f}, {3.0e9, 2.5e7, 1.0e30f}},
        {"negative: toward zero", 100, {-12.345f, -0.001f, -7.5f}, {-12.34, 0.0, -7.49}},
        {"not finite: unrounded", 100, {inf, nan, -inf}, {HUGE_VAL, std::nan(""), -HUGE_VAL}},
    };
    for (const auto& c : cases) {
        TableRequest r;
        r.centre = c.centre;
        r.underlying = 0;  // with one share and no positions, the P&L is the price
        r.shares = 1;
        r.levels = c.levels;
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(rows(reply), c.levels.size()) << c.name;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            for (int f : {PnlA, PnlB, PnlC}) {
                // NaN is unequal to itself, so it needs its own check, while infinities compare
                // normally in the other branch.
                if (std::isnan(c.prices[i]))
                    EXPECT_TRUE(std::isnan(table(reply, i, f))) << c.name << " " << i;
                else
                    EXPECT_DOUBLE_EQ(table(reply, i, f), c.prices[i]) << c.name << " " << i;
            }
        }
        // The mid price is the middle level as sent, without rounding, even where the row uses the
        // rounded price. NaN is mapped to 0 on both sides to make the comparison possible.
        EXPECT_EQ(std::isnan(midPrice(reply)) ? 0.0f : midPrice(reply), std::isnan(c.levels[1]) ? 0.0f : c.levels[1])
            << c.name;
    }
}

TEST_F(RiskTable, WithoutPositionsDeltaIsTheSharesAndPnlTheStock) {
    TableRequest r;
    r.shares = 200;
    r.volShift = 0.1f;
    r.levels = {90, 95, 100, 105};
    const std::vector<char> reply = answer(r);
    ASSERT_EQ(reply.size(), 36u + 4 * 144);
    // With an even number of levels the mid price is the one at index 4 / 2 = 2, here 100.
    EXPECT_EQ(midPrice(reply), 100.0f);
    // Stock P&L is (level - underlying) * shares, so the first row is (90 - 100) * 200 = -2000.
    // The volatility shift changes nothing without positions.
    const double pnl[] = {-2000, -1000, 0, 1000};
    for (std::size_t i = 0; i < 4; ++i) {
        for (int f : {PnlA, PnlB, PnlC}) EXPECT_DOUBLE_EQ(table(reply, i, f), pnl[i]) << i;
        for (int f : {DeltaA, DeltaB, DeltaC}) EXPECT_EQ(table(reply, i, f), 200.0) << i;
        for (int f = GammaA; f <= VegaC; ++f) EXPECT_EQ(table(reply, i, f), 0.0) << i << " " << f;
    }
    EXPECT_TRUE(riskfakes::record().theoSigmas.empty());
}

TEST_F(RiskTable, ShiftZeroGivesThreeEqualColumns) {
    TableRequest r;
    r.valuationDate = 1.8e12;
    r.shares = 50;
    r.levels = {80, 100, 120};
    r.list = {call(1, 100, 1e12, 0.5, 3), put(2, 110, 1e12, 0.5, -2), put(3, 120, 2e12, 0.1, 2)};
    // The valuation date is later than the current one, so these times replace the positions' own.
    // Id 3 is missing and gets 0 from the fake, which makes it expired although its own time is
    // 0.1.
    riskfakes::record().libraryYears = {{1, 0.4}, {2, 0.4}};  // 3 has expired by then
    const std::vector<char> reply = answer(r);
    ASSERT_EQ(rows(reply), 3u);
    // Stepping by 3 visits the first column of each figure, and the two after it are compared with
    // it.
    for (std::size_t i = 0; i < 3; ++i)
        for (int f = PnlA; f <= VegaA; f += 3) {
            EXPECT_EQ(table(reply, i, f + 1), table(reply, i, f)) << i << " " << f;
            EXPECT_EQ(table(reply, i, f + 2), table(reply, i, f)) << i << " " << f;
        }
    // Per level one valuation of the list and one greeks call per live position.
    EXPECT_EQ(riskfakes::record().theoSigmas.size(), 3u * 2);
    // Separate work for each column would give 3 * 3 * 2 = 18 calls; 6 shows that the other two
    // columns reuse the first one's results.
    EXPECT_EQ(riskfakes::record().greeks.size(), 3u * 2);
}

TEST_F(RiskTable, GreeksAreSummedByQuantityAndSignAtThreeVolatilities) {
    TableRequest r;
    r.volShift = 0.1f;
    r.shares = 10;
    r.levels = {100};
    auto c = call(1, 100, 1e12, 0.5, 3);
    c.volatility = 25;
    r.list = {c, put(2, 100, 1e12, 0.5, -2)};
    const std::vector<char> reply = answer(r);
    ASSERT_EQ(rows(reply), 1u);
    for (int column = 0; column < 3; ++column) {
        // The fake returns delta 40 for calls and puts alike, and the put's sign is flipped in the
        // sum: 10 + 120 + 80 = 210. The other greeks keep their sign, so quantities 3 and -2 leave
        // a factor of 1.
        EXPECT_EQ(table(reply, 0, DeltaA + column), 10 + 40.0 * 3 + 40.0 * -2 * -1) << column;
        EXPECT_EQ(table(reply, 0, GammaA + column), 5.0 * (3 - 2)) << column;
        EXPECT_EQ(table(reply, 0, ThetaA + column), -2.0 * (3 - 2)) << column;
        EXPECT_EQ(table(reply, 0, RhoA + column), 3.0 * (3 - 2)) << column;
        EXPECT_EQ(table(reply, 0, VegaA + column), 1.0 * (3 - 2)) << column;
    }
    // Volatilities: own, (1 - shift) and (1 + shift), the greeks' in f32, the valuations' factor
    // formed in f32.
    ASSERT_EQ(riskfakes::record().greeks.size(), 6u);
    // The shift must stay a float, because the exact comparisons below depend on where the
    // arithmetic is done in 32 bits and where in 64.
    const float shift = 0.1f;
    // The greeks are recorded position by position, so the first three entries are the call at its
    // three volatilities.
    EXPECT_EQ(riskfakes::record().greeks[0].v, static_cast<double>(25.0f / 100.0f));
    EXPECT_EQ(riskfakes::record().greeks[1].v, static_cast<double>((1.0f - shift) * 25.0f / 100.0f));
    EXPECT_EQ(riskfakes::record().greeks[2].v, static_cast<double>((1.0f + shift) * 25.0f / 100.0f));
    ASSERT_EQ(riskfakes::record().theoSigmas.size(), 6u);
    // The valuations run through the whole list for one volatility before the next, so the call is
    // found at 0, 2 and 4 and the put in between.
    EXPECT_EQ(riskfakes::record().theoSigmas[0], 25.0f * 1.0 / 100.0);
    EXPECT_EQ(riskfakes::record().theoSigmas[2], 25.0f * static_cast<double>(1.0f - shift) / 100.0);
    EXPECT_EQ(riskfakes::record().theoSigmas[4], 25.0f * static_cast<double>(1.0f + shift) / 100.0);
    for (const auto& g : riskfakes::record().greeks) EXPECT_EQ(g.style, 'a');
}

TEST_F(RiskTable, AnExpiredPutAddsItsSharesWhenInTheMoneyAtTheCentre) {
    const struct {
        const char* name;
        // The put counts when its strike is strictly above the centre: 500 - 2 * 100 = 300. Levels
        // from 50 to 150 all expect the same delta, so the level itself plays no part in that
        // test.
        float strike;
        double valuationDate;
        double delta;
    } cases[] = {
        {"strike above the centre, own time 0", 110, 1.7e12, 500 - 200.0},
        {"strike above the centre, unknown later", 110, 1.8e12, 500 - 200.0},
        {"strike below the centre", 90, 1.7e12, 500},
        {"strike at the centre", 100, 1.7e12, 500},
    };
    for (const auto& c : cases) {
        riskfakes::record().greeks.clear();
        TableRequest r;
        r.shares = 500;
        r.valuationDate = c.valuationDate;
        r.levels = {50, 100, 150};
        r.list = {put(2, c.strike, 1e12, 0.0, 2)};
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(rows(reply), 3u) << c.name;
        for (std::size_t i = 0; i < 3; ++i)
            for (int f : {DeltaA, DeltaB, DeltaC}) EXPECT_EQ(table(reply, i, f), c.delta) << c.name << " " << i;
        // An expired position adds its shares directly and must not reach the greeks function at
        // all.
        EXPECT_TRUE(riskfakes::record().greeks.empty()) << c.name;
    }
}

TEST_F(RiskTable, TheGreeksAlwaysReceiveOneDividendEntry) {
    TableRequest r;
    r.levels = {100};
    auto p = call(1, 100, 1e12, 0.5);
    p.dividendAmount = 0.0f;
    p.dividendTime = 0.25;
    r.list = {p};
    answer(r);
    ASSERT_EQ(riskfakes::record().greeks.size(), 1u);
    EXPECT_EQ(riskfakes::record().greeks[0].amounts, std::vector<double>{0.0});
    EXPECT_EQ(riskfakes::record().greeks[0].times, std::vector<double>{0.25});
    // The braces build a list with one element of value 0, not an empty list, so this expects
    // exactly one valuation that received no dividends.
    EXPECT_EQ(riskfakes::record().theoDividends, std::vector<std::size_t>{0});  // the P&L passes none of amount 0
}

// The underlying implied by the centre is 4000 / (4000 / 3990) = 3990. The position's own 4020 is
// 30 above it, and with 0.25 of its 0.5 years left half of that remains, so S is 4100 + 15 = 4115.
// An own time of 0 or less cannot serve as divisor, and the level is then used unchanged.
TEST_F(RiskTable, IndexPositionsArePricedOffTheirOwnUnderlying) {
    const struct {
        const char* name;
        double ownTime;
        double S;
    } cases[] = {
        // base = centre / ratio = 4000 / (4000 / 3990); S = 4100 + (4020 - base) x 0.25 / 0.5
        {"own time 0.5", 0.5, 4100.0 + (4020.0 - 4000.0 / (4000.0 / 3990.0)) * 0.25 / 0.5},
        {"own time 0: at the price", 0.0, 4100.0},
        {"own time negative: at the price", -0.3, 4100.0},
    };
    for (const auto& c : cases) {
        riskfakes::record().greeks.clear();
        TableRequest r;
        r.symbol = "^SPX";
        r.underlying = 3990;
        r.centre = 4000;
        r.valuationDate = 1.8e12;
        r.levels = {4100};
        auto p = call(7, 4000, 1e12, c.ownTime);
        p.underlyingPrice = 4020;
        r.list = {p};
        // The valuation date lies after the current one, so T comes from here and not from the
        // position's own time, which still scales the price offset.
        riskfakes::record().libraryYears = {{7, 0.25}};
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(riskfakes::record().greeks.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(riskfakes::record().greeks[0].S, c.S) << c.name;
        EXPECT_EQ(riskfakes::record().greeks[0].T, 0.25) << c.name;
        EXPECT_EQ(riskfakes::record().greeks[0].style, 'e') << c.name;
        EXPECT_TRUE(std::isfinite(table(reply, 0, PnlA))) << c.name;
    }
}

// Unlike the chart, which zeroes the failing set and still replies in full, the table gives up the
// whole reply when pricing throws.
TEST_F(RiskTable, FailuresAreLoggedAndAnswerNothing) {
    const struct {
        const char* name;
        int throws;
        bool unbound;
        const char* line;
    } cases[] = {
        {"no library", 0, true, "\n[error]RiskTableHandler::handlem_pfCalcTheoPrice is null"},
        {"std::exception", 1, false, "\n[error]RiskTableHandler::handlegreeks failed"},
        {"anything else", 2, false, "\n[fatal]RiskTableHandler cauth unknown exception, SEH?"},
        {"an interruption", 3, false, "\n[fatal]RiskTableHandler cauth unknown exception, SEH?"},
    };
    for (const auto& c : cases) {
        // Rebinding comes first in each case: it restores the functions an earlier case unbound
        // and resets the record, so greeksThrows has to be set after it.
        riskfakes::bindFresh();
        if (c.unbound) FakeCalcDll::Unbind();
        riskfakes::record().greeksThrows = c.throws;
        Logging::Capture log;
        TableRequest r;
        r.keepBasePrices = 0;
        r.levels = {100};
        r.list = {call(1, 100, 1e12, 0.5)};
        EXPECT_TRUE(answer(r).empty()) << c.name;
        // The comparison covers the entire log, spelling and missing separators included.
        // boost::thread_interrupted is not derived from std::exception, so it ends up with the
        // unknown exceptions and gets no warning of its own.
        EXPECT_EQ(log.text(), c.line) << c.name;
    }
}

