// Greeks by expiration inside the two-dimensional risk chart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "service/models/RiskChart/RiskChart2DGreeksByExp.h"
#include "tests/common/LogCapture.h"
#include "tests/common/RiskChart2DBuilders.h"
#include "tests/service/FakeClosedFormPricing.h"

using models::RiskChart::GreeksByExp;
using Row = Packets::Outgoing::GREEKS_BY_EXP;

namespace {

// Dates are in milliseconds; the library is expected to receive the target date divided by 1000,
// in seconds.
const double kNow = 1.7e12;
const double kLater = kNow + 86400000.0 * 30;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using riskchart2d::stock;

// Option 3 at 25 percent, model 4.
VO::v3::PositionVO position(double key, float strike, bool put, float quantity, double timeToExpiry = 0.5) {
    // The key decides which row a position lands in, and the default half year keeps it live. A
    // time of zero or less makes it expired.
    return riskchart2d::Position().id(3).key(key).strike(strike).put(put).quantity(quantity).years(timeToExpiry)
        .volatility(25).model(4);
}

// Both dates start equal, so a position is valued with its own time to expiry until a test moves
// m_targetDate. The fake library records its calls for the tests to inspect. With fixedGreeks a
// contract brings gamma 5, delta 40 (-40 for a put), theta -2, vega 1 and rho 3 to its row.
struct RiskChart2DGreeksByExp : ::testing::Test {
    FakeCalcDllScope scope;
    fakepricing::Library lib;
    Logging::Capture log;
    Packets::Incoming::RiskChart2DInputsPacket request;
    GreeksByExp::Rows rows;

    RiskChart2DGreeksByExp() {
        request.m_currentDate = kNow;
        request.m_targetDate = kNow;
        lib.greeks = fakepricing::fixedGreeks;
    }
    // The order matters: greeks() fills the rows by expiry key, with shares under 0.0, and
    // greeksTotal() then sums those rows into key -1.0.
    void run() {
        GreeksByExp::greeks(request, rows);
        GreeksByExp::greeksTotal(rows);
    }
};

// Shares count as synthetic option pairs per hundred, with the part lot dropped toward zero: 250
// shares give 2 calls and -2 puts, -150 give -1 call and 1 put. Dollar delta weights the shares by
// each stock's price, 25000 - 3000 = 22000.
TEST_F(RiskChart2DGreeksByExp, SharesRowAndTotals) {
    request.m_stocks = {stock("IBM", 100, 250), stock("XYZ", 20, -150)};
    run();
    ASSERT_EQ(rows.size(), 2u);
    const Row& shares = rows.at(0.0);
    EXPECT_EQ(shares.m_delta, 100);
    EXPECT_EQ(shares.m_dollarDelta, 250 * 100 - 150 * 20);
    EXPECT_EQ(shares.m_calls, 2 - 1);
    EXPECT_EQ(shares.m_puts, -2 + 1);
    const Row& total = rows.at(-1.0);
    EXPECT_EQ(total.m_delta, 100);
    EXPECT_EQ(total.m_calls, 1);
    EXPECT_EQ(total.m_puts, -1);
    EXPECT_EQ(rows.begin()->first, -1.0);  // the totals row first on the wire
    // Shares need no model price, so the library must stay unused.
    EXPECT_TRUE(lib.calls().empty());
}

// Time value is (theo - intrinsic) x quantity x 100, with intrinsic measured at the center price.
// The live call at strike 90 and center 100 gives (11.5 - 10) x 1 x 100 = 150. A NaN or infinite
// theo counts as 0, which leaves -1000 for the same call. An expired position brings just the
// delta of its exercised shares: three puts in the money give -300 and no dollar delta.
TEST_F(RiskChart2DGreeksByExp, LiveAndExpiredPositionsAsATable) {
    struct Case {
        const char* name;
        VO::v3::PositionVO position;
        double center;
        double theo;
        Row expected;
    };
    auto row = [](double timeValue, double contracts, int calls, int puts, double gamma, double delta, double theta,
                  double vega, double rho, double dollarDelta) {
        Row r;
        r.m_timeValue = timeValue, r.m_contracts = contracts, r.m_calls = calls, r.m_puts = puts;
        r.m_gamma = gamma, r.m_delta = delta, r.m_theta = theta, r.m_vega = vega, r.m_rho = rho;
        r.m_dollarDelta = dollarDelta;
        return r;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Quantities are stored as float, so the expected values start from the same float widened to
    // double. A plain 2.7 would differ by about 2e-8 relative, more than the comparison below
    // allows.
    const double q = 2.7f, big = 3e9f;
    const Case cases[] = {
        {"call of 2.7 contracts", position(5, 110, false, 2.7f), 100, 1.0,
         row(q * 100, q, 2, 0, 5 * q, 40 * q, -2 * q, q, 3 * q, 40 * q * 100)},
        {"live call in the money", position(5, 90, false, 1), 100, 11.5, row(150, 1, 1, 0, 5, 40, -2, 1, 3, 4000)},
        {"live put in the money", position(5, 110, true, -2), 100, 12, row(-400, -2, 0, -2, -10, 80, 4, -2, -6, 8000)},
        {"expired put in the money", position(5, 50, true, 3, 0), 45, 7, row(0, 0, 0, 0, 0, -300, 0, 0, 0, 0)},
        {"expired call out of the money", position(5, 50, false, 3, -1), 45, 7, row(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"no value out of the money", position(5, 110, false, 1), 100, kNaN, row(0, 1, 1, 0, 5, 40, -2, 1, 3, 4000)},
        {"no value in the money", position(5, 90, false, 1), 100, inf, row(-1000, 1, 1, 0, 5, 40, -2, 1, 3, 4000)},
        {"a NaN quantity counts no contracts", position(5, 110, false, kNaN), 100, 1,
         row(kNaN, kNaN, 0, 0, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN)},
        {"a huge quantity saturates", position(5, 110, true, 3e9f), 100, 0,
         row(big * 100 * -10, big, 0, 2147483647, 5 * big, -40 * big, -2 * big, big, 3 * big, -40 * big * 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib.theo = [&](const fakepricing::Call&) { return c.theo; };
        GreeksByExp::Rows out;
        // Calling processPosition directly bypasses the shares and the totals, so the map holds
        // the position's own row and nothing else.
        GreeksByExp::processPosition(c.position, kNow, false, c.center, false, 1.0, out);
        // An expired position out of the money still creates its row, filled with zeros.
        ASSERT_EQ(out.size(), 1u);
        const Row& r = out.at(5);
        // NaN never equals itself, so two NaNs are accepted explicitly. The tolerance is relative
        // for large values, such as those of the 3e9 contracts, and absolute near zero.
        auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9 * (1 + std::fabs(b)); };
        EXPECT_PRED2(same, r.m_timeValue, c.expected.m_timeValue);
        EXPECT_PRED2(same, r.m_contracts, c.expected.m_contracts);
        EXPECT_EQ(r.m_calls, c.expected.m_calls);
        EXPECT_EQ(r.m_puts, c.expected.m_puts);
        EXPECT_PRED2(same, r.m_gamma, c.expected.m_gamma);
        EXPECT_PRED2(same, r.m_delta, c.expected.m_delta);
        EXPECT_PRED2(same, r.m_theta, c.expected.m_theta);
        EXPECT_PRED2(same, r.m_vega, c.expected.m_vega);
        EXPECT_PRED2(same, r.m_rho, c.expected.m_rho);
        EXPECT_PRED2(same, r.m_dollarDelta, c.expected.m_dollarDelta);
    }
}

// Each quantity of 2e9 fits an int, but two under key 5 make 4e9, and the totals add key 6 on top.
// Both additions must clamp at 2147483647, because signed overflow is undefined.
TEST_F(RiskChart2DGreeksByExp, CountsSaturateWhenSummed) {
    request.m_stocks = {stock("IBM", 100, 0,
                              {position(5, 110, false, 2e9f), position(5, 110, false, 2e9f),
                               position(6, 110, false, 2e9f)})};
    run();
    EXPECT_EQ(rows.at(5).m_calls, 2147483647);
    EXPECT_EQ(rows.at(-1.0).m_calls, 2147483647);
}

// The order string shows which path ran: no "time" call when the dates are equal, and one before
// pricing when they differ.
TEST_F(RiskChart2DGreeksByExp, EqualDatesUseOwnTimeOtherwiseTheLibrarysAtTheTarget) {
    auto p = position(5, 100, false, 1, 0.5);
    p.m_dividendTime = 0.3;  // the amount is 0 and still passed
    request.m_stocks = {stock("IBM", 100, 0, {p})};
    run();
    EXPECT_EQ(lib.order(), "theo greeks");
    EXPECT_EQ(lib.calls("theo")[0].T, 0.5);
    EXPECT_EQ(lib.calls("theo")[0].amounts, std::vector<double>{0.0});
    EXPECT_EQ(lib.calls("theo")[0].times, std::vector<double>{0.3});

    // The recorded calls are dropped so that index 0 below refers to the second run.
    lib.clear();
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    request.m_targetDate = kLater;
    GreeksByExp::Rows later;
    GreeksByExp::greeks(request, later);
    EXPECT_EQ(lib.order(), "time theo greeks");
    EXPECT_DOUBLE_EQ(lib.calls("time")[0].seconds, kLater / 1000);
    EXPECT_EQ(lib.calls("theo")[0].T, 0.25);
    // Moving to the target uses up 0.5 - 0.25 = 0.25 years, so the dividend due after 0.3 is then
    // 0.05 away.
    EXPECT_DOUBLE_EQ(lib.calls("theo")[0].times[0], 0.05);
    EXPECT_EQ(lib.calls("greeks")[0].style, 'a');
    EXPECT_EQ(lib.calls("greeks")[0].model, 4);
}

TEST_F(RiskChart2DGreeksByExp, IndexPositionAtItsOwnUnderlyingShrinkingToTheCentre) {
    lib.time = [](const fakepricing::Call&) { return 0.25; };
    request.m_targetDate = kLater;
    request.m_centerPrice = 990;
    auto p = position(5, 1000, false, 1, 0.5);
    // The position's own underlying is 10 above the stock's 1000. With 0.25 of its 0.5 years left,
    // half that gap is added to the center: 990 + 5 = 995.
    p.m_underlyingPrice = 1010;
    // The library still reports 0.25 years for this one, so it is priced, but scaling the gap by
    // 0.25 / 0.0 would not give a finite price.
    auto expired = position(6, 1000, false, 1, 0.0);
    expired.m_underlyingPrice = 1010;
    request.m_stocks = {stock("^SPX", 1000, 0, {p, expired})};
    run();
    const auto theo = lib.calls("theo");
    ASSERT_EQ(theo.size(), 2u);
    // ratio 0.99: the stock's price is 1000, the gap 10 shrinks by half.
    EXPECT_DOUBLE_EQ(theo[0].S, 995);
    EXPECT_TRUE(theo[0].european);
    EXPECT_EQ(lib.calls("greeks")[0].style, 'e');
    EXPECT_EQ(theo[1].S, 990);  // no own time to expiry: no adjustment
}

TEST_F(RiskChart2DGreeksByExp, KeysZeroAndMinusOneAndNaN) {
    request.m_stocks = {stock("IBM", 100, 300, {position(0.0, 110, false, 1), position(-1.0, 110, false, 2),
                                                 position(kNaN, 110, false, 4), position(kNaN, 120, false, 8)})};
    lib.theo = [](const fakepricing::Call&) { return 1.0; };
    run();
    ASSERT_EQ(rows.size(), 3u);  // 0.0 (shares too), -1.0, NaN
    EXPECT_EQ(rows.at(0.0).m_calls, 1 + 3);
    EXPECT_EQ(rows.at(0.0).m_delta, 40 + 300);
    // Both NaN positions land in one row, 4 + 8, and it sorts last. A plain less-than would treat
    // NaN as equivalent to any key and break the map's order.
    EXPECT_EQ(rows.at(kNaN).m_calls, 12);
    EXPECT_TRUE(std::isnan(rows.rbegin()->first));
    // The -1.0 row is summed into the totals, then replaced by them.
    EXPECT_EQ(rows.at(-1.0).m_calls, 4 + 2 + 12);
    // Shares add to the call and put counts but not to m_contracts, hence 1 here where the call
    // count has 4.
    EXPECT_EQ(rows.at(-1.0).m_contracts, 1 + 2 + 12);
}

// The totals row exists even when there is nothing to sum.
TEST_F(RiskChart2DGreeksByExp, NoStocksGiveOnlyAZeroTotalsRow) {
    run();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(-1.0).m_delta, 0.0);
    EXPECT_EQ(rows.at(-1.0).m_calls, 0);
}

// The exception is caught inside greeks(), so the totals are still built. The single log entry
// shows that the loop stopped at key 5 and did not go on to key 6 or to XYZ.
TEST_F(RiskChart2DGreeksByExp, LibraryErrorEndsTheLoopWithTheRowsSoFar) {
    lib.greeks = [](const fakepricing::Call&) -> fakepricing::Greeks { throw std::runtime_error("m_pfCalcGreeks is null"); };
    request.m_stocks = {stock("IBM", 100, 250, {position(5, 110, false, 1), position(6, 110, false, 1)}),
                        stock("XYZ", 20, 100)};
    run();
    EXPECT_EQ(log.text(), "\n[error]exception: m_pfCalcGreeks is null");
    EXPECT_EQ(rows.size(), 2u);  // the failed position's row, and the totals
    EXPECT_EQ(rows.at(5).m_delta, 0.0);
    // Even IBM's own 250 shares are missing, because a stock's shares are added after its
    // positions.
    EXPECT_EQ(rows.count(0.0), 0u);
}

}  // namespace
