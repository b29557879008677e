/*
 * Sends chart requests to the handler and checks the raw reply bytes against values worked out by
 * hand or with the same fake pricing formula. The fixture binds the fakes, a test fills a
 * ChartRequest, answer() runs it, and chart() reads one double by set, point and column. A reply
 * is 28 bytes of header, two sets of 21 points with ten doubles each (price, percent, eight
 * dates), and one closing double: 28 + 2 * 1680 + 8 = 3396 bytes. The bindings are shared state,
 * so tests that need the library absent unbind it before they call answer(). The last test goes
 * through PacketProcessor instead of the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <boost/thread/exceptions.hpp>

#include "service/calc/Calculations.h"
#include "service/handlers/PacketProcessor.h"
#include "service/handlers/RiskHandlers.h"
#include "tests/common/LogCapture.h"
#include "tests/service/FakeCalcDll.h"
#include "tests/service/FakePricing.h"
#include "tests/service/NetTestSupport.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;

namespace {

// The library's time to expiry of a foreign id: id / 100 years at every moment (id 0: unknown).
double yearsById(long long id, const double&) { return id / 100.0; }

// Strikes that make the pricing fail, each in its own way.
double failingTheo(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                   const double& T, const double& r, const double& b, const double& v,
                   const std::vector<double>& amounts, const std::vector<double>& times) {
    // The three strikes throw a std::exception, a plain int and a boost interruption, because the
    // handler logs each of them differently. They must stay apart from the strikes used for
    // ordinary positions.
    if (X == 666) throw std::runtime_error("boom");
    if (X == 667) throw 42;
    if (X == 668) throw boost::thread_interrupted();
    // Other strikes get the shared fake formula, which the tests also call directly to work out
    // their expected values.
    return fakepricing::theoPrice(model, european, nonStandard, right, S, X, T, r, b, v, amounts, times);
}

// SetUp binds the pricing fakes before each test body, so a test that calls Unbind() undoes that
// binding for itself.
class RiskChart : public ::testing::Test {
protected:
    void SetUp() override { bindPricing(); }
    void bindPricing() {
        FakeCalcDll::CalcTheoPrice(failingTheo);
        FakeCalcDll::CalcWeightedTimeToExpiration(yearsById);
    }
    std::vector<char> answer(const ChartRequest& r) { return run(m_handler, r.body()); }

    FakeCalcDllScope m_scope;
    Handlers::RiskChartDataHandler m_handler;
};

// Looks at the eight date columns and leaves out columns 0 and 1, since price and percent may be
// filled in even where the values are zero. The comparison is exact, and a NaN makes the result
// false.
bool allValuesZero(const std::vector<char>& reply, int set) {
    for (int i = 0; i < 21; ++i)
        for (int k = 0; k < 8; ++k)
            if (chart(reply, set, i, 2 + k) != 0.0) return false;
    return true;
}

}  // namespace

TEST_F(RiskChart, EmptySetsGiveTheStockAloneEvenWithoutTheLibrary) {
    // Neither set holds positions here, so the chart has to come out complete with nothing bound;
    // the check for "[error]" below confirms that no missing function was reported.
    FakeCalcDll::Unbind();
    const struct {
        const char* name;
        double centre, underlying, step, shares1, shares2;
        // Price is centre * (1 + (i - 10) * step) and value is (price - underlying) * shares. With
        // centre 110, underlying 100 and step 0.01, point 0 is 110 * 0.9 = 99 and, at 100 shares,
        // (99 - 100) * 100 = -100. A centre of 0 is replaced by the underlying.
        double price0, value0, price10, value10, price20, value20;  // first set, points 0, 10 and 20
    } cases[] = {
        {"shares 100 and 0", 100, 100, 0.01, 100, 0, 90, -1000, 100, 0, 110, 1000},
        {"centre 0: around the underlying", 0, 50, 0.02, 10, 0, 40, -100, 50, 0, 60, 100},
        {"stock measured from the underlying", 110, 100, 0.01, 100, 0, 99, -100, 110, 1000, 121, 2100},
        {"underlying 0: ratio 1, stock from 0", 100, 0, 0.01, 100, 0, 90, 9000, 100, 10000, 110, 11000},
        {"no clamping below 0", 100, 100, 0.2, 1, 0, -100, -200, 100, 0, 300, 200},
    };
    for (const auto& c : cases) {
        Logging::Capture log;
        ChartRequest r;
        r.centre = c.centre;
        r.underlying = c.underlying;
        r.priceStep = c.step;
        r.shares1 = c.shares1;
        r.shares2 = c.shares2;
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(reply.size(), 3396u) << c.name;
        EXPECT_TRUE(hasHeader(reply, 32)) << c.name;
        const double points[3][3] = {{0, c.price0, c.value0}, {10, c.price10, c.value10}, {20, c.price20, c.value20}};
        for (const auto& p : points) {
            const int i = static_cast<int>(p[0]);
            EXPECT_DOUBLE_EQ(chart(reply, 0, i, 0), p[1]) << c.name << " point " << i;
            // The percent column is measured from the middle point, 10, so a step of 0.01 gives
            // -10 at point 0 and 10 at point 20.
            EXPECT_DOUBLE_EQ(chart(reply, 0, i, 1), (i - 10) * c.step * 100) << c.name << " point " << i;
            for (int k = 0; k < 8; ++k) EXPECT_NEAR(chart(reply, 0, i, 2 + k), p[2], 1e-9) << c.name << " date " << k;
        }
        EXPECT_EQ(chart(reply, 1, 10, 1), 0.0) << c.name;
        EXPECT_TRUE(allValuesZero(reply, 1)) << c.name;
        // The closing double carries the share count of the second set, which is 0 in these cases;
        // other tests expect -50 and 7 there.
        EXPECT_EQ(at<double>(reply, 3388), 0.0) << c.name;
        EXPECT_FALSE(log.contains("[error]")) << c.name << log.text();
    }
}

TEST_F(RiskChart, DateColumnsFollowTheDayStepAndTheCurrentDate) {
    const struct {
        const char* name;
        std::int32_t dayStep;
        double startDate;
        bool equal;
    } cases[] = {
        {"day step 0 at the current date", 0, 1.7e12, true},
        {"day step 0 after the current date", 0, 1.71e12, true},
        {"day step 1: own time, then the library's", 1, 1.7e12, false},
        {"a day step beyond reach", INT_MAX, 1.7e12, false},
        {"a negative day step beyond reach", INT_MIN, 1.7e12, false},
    };
    for (const auto& c : cases) {
        ChartRequest r;
        r.dayStep = c.dayStep;
        r.startDate = c.startDate;
        // The position's own time is 0.5, while its id 30 gives 0.30 from the fake library. That
        // gap is what makes the date columns differ once the dates move past the current one; with
        // equal times the unequal cases would fail.
        r.set1 = {call(30, 100, 1e12, 0.5, 2.0f)};
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(reply.size(), 3396u) << c.name;
        for (int i = 0; i < 21; ++i) {
            EXPECT_TRUE(std::isfinite(chart(reply, 0, i, 2))) << c.name;
            for (int k = 1; k < 8; ++k) {
                // With day step 0 all eight columns stand for one date and must match bit for bit.
                // Otherwise every later column has to differ from the first.
                if (c.equal)
                    EXPECT_EQ(chart(reply, 0, i, 2 + k), chart(reply, 0, i, 2)) << c.name << " " << i << " " << k;
                else
                    EXPECT_NE(chart(reply, 0, i, 2 + k), chart(reply, 0, i, 2)) << c.name << " " << i << " " << k;
            }
        }
    }
}

TEST_F(RiskChart, RecomputedBasePricesLeaveOnlyTheirF32RoundingAtTheCentre) {
    for (const char* symbol : {"IBM", "^SPX"}) {
        ChartRequest r;
        r.symbol = symbol;
        r.keepBasePrices = 0;
        r.centre = 0;
        r.underlying = 101.3;
        r.set1 = {call(30, 100, 1e12, 0.37, 3.0f), put(40, 105, 2e12, 0.61, -2.0f)};
        // A base price far from the theoretical one shows that it is ignored when base prices are
        // recomputed. If it were used, the three calls would shift the result by roughly 300 *
        // 999.
        r.set1[0].basePrice = 999.0f;
        r.set1[1].underlyingPrice = 101.9f;
        double expected = 0;
        for (const auto& p : r.set1) {
            // A leading '^' switches both the exercise style and the price source: such positions
            // use their own underlyingPrice, others the underlying of the request. Position 1 gets
            // 101.9 so that the two sources give different sums.
            const bool index = symbol[0] == '^';
            const double S = index ? p.underlyingPrice : r.underlying;
            const double theo = fakepricing::theoPrice(p.model, index, 0, p.isPut ? 'p' : 'c', S, p.strike,
                                                       p.timeToExpiry, p.interestRate, p.costOfCarry,
                                                       p.volatility / 100.0, {}, {});
            // The recomputed base is stored as a float, so what remains is the rounding error
            // times quantity and 100. For a price between 8 and 16 that error is at most about
            // 4.8e-7, which three contracts turn into about 1.4e-4, below the 1e-3 limit.
            expected += p.quantity * (theo - static_cast<float>(theo)) * 100.0;
        }
        const std::vector<char> reply = answer(r);
        EXPECT_NEAR(chart(reply, 0, 10, 2), expected, 1e-9) << symbol;
        EXPECT_LT(std::fabs(chart(reply, 0, 10, 2)), 1e-3) << symbol;
    }
}

TEST_F(RiskChart, PositionsAreValuedAgainstTheirBasePrices) {
    ChartRequest r;
    r.dayStep = 3;
    r.shares2 = -50;
    r.set2 = {call(30, 100, 1e12, 0.5, 2.0f)};
    r.set2[0].basePrice = 4.0f;
    const std::vector<char> reply = answer(r);
    for (int k = 0; k < 8; ++k) {
        const double T = k == 0 ? 0.5 : 0.30;  // own time at the current date, the library's after
        // The float literals are deliberate: 0.05f widened to double is not 0.05, and the request
        // holds these inputs as floats.
        const double theo = fakepricing::theoPrice(2, false, 0, 'c', 110.0, 100.0, T, 0.05f, 0.03f, 20.0f / 100.0, {}, {});
        // Point 20 lies at 110, so the stock part is 10 * -50 = -500 on all dates, added to two
        // contracts measured from the base price 4.
        EXPECT_NEAR(chart(reply, 1, 20, 2 + k), 2.0 * (theo - 4.0) * 100.0 + (110.0 - 100.0) * -50.0, 1e-6) << k;
    }
    EXPECT_TRUE(allValuesZero(reply, 0));
    EXPECT_EQ(at<double>(reply, 3388), -50.0);
}

TEST_F(RiskChart, AFailingThreadLeavesItsPointsAtZeroAndTheOtherSetWhole) {
    ChartRequest good;
    good.set1 = {call(30, 100, 1e12, 0.5, 2.0f), put(30, 95, 1e12, 0.5)};
    good.shares2 = 7;
    // This reply, taken with no failing strike, is the reference for the first set in the cases
    // below.
    const std::vector<char> whole = answer(good);

    const struct {
        float strike;
        const char* line;
    } cases[] = {
        {666, "\n[error]exception: boom"},
        {667, "\n[error]unknown exception"},
        {668, "\n[warning]calcPoints interrupted"},
    };
    for (const auto& c : cases) {
        Logging::Capture log;
        ChartRequest r = good;
        r.set2 = {call(30, c.strike, 1e12, 0.5)};
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(reply.size(), 3396u) << c.line;
        EXPECT_EQ(log.text(), c.line);
        // Bytes 28 to 1708 are the whole first set, 21 * 10 * 8 = 1680 bytes. They must be
        // identical, so a failure in the second set may not disturb the first.
        EXPECT_TRUE(std::equal(whole.begin() + 28, whole.begin() + 1708, reply.begin() + 28)) << c.line;
        // The first point had its price and percent written before its first value failed.
        EXPECT_DOUBLE_EQ(chart(reply, 1, 0, 0), 90.0) << c.line;
        // Point 1 still has price 0, which shows that the set is abandoned at its first failure
        // and not resumed at the next point.
        EXPECT_EQ(chart(reply, 1, 1, 0), 0.0) << c.line;
        EXPECT_TRUE(allValuesZero(reply, 1)) << c.line;
        EXPECT_EQ(at<double>(reply, 3388), 7.0) << c.line;
    }
}

TEST_F(RiskChart, WithoutTheLibraryASetWithPositionsStopsAtItsFirstCall) {
    FakeCalcDll::Unbind();
    const struct {
        std::uint8_t keepBasePrices;
        double startDate;
        const char* line;
    } cases[] = {
        {0, 1.7e12, "\n[error]exception: m_pfCalcTheoPrice is null"},
        {1, 1.7e12, "\n[error]exception: m_pfCalcTheoPrice is null"},
        {1, 1.8e12, "\n[error]exception: m_pfGetWeightedTimeToExpiration is null"},
    };
    for (const auto& c : cases) {
        Logging::Capture log;
        ChartRequest r;
        r.keepBasePrices = c.keepBasePrices;
        r.startDate = c.startDate;
        r.set1 = {call(30, 100, 1e12, 0.5)};
        r.shares2 = 100;
        const std::vector<char> reply = answer(r);
        ASSERT_EQ(reply.size(), 3396u) << c.line;
        EXPECT_EQ(log.text(), c.line);
        EXPECT_TRUE(allValuesZero(reply, 0)) << c.line;
        // The second set holds only stock and is still computed: (110 - 100) * 100 = 1000 in its
        // last date column.
        EXPECT_NEAR(chart(reply, 1, 20, 9), 1000.0, 1e-9) << c.line;
    }
}

TEST_F(RiskChart, NaNExpiryKeysAreComputed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ChartRequest r;
    // Two of every three expiry keys are NaN, mixed among increasing finite ones. NaN compares
    // false with everything, itself included, so ordering or grouping by this key cannot rely on
    // the usual comparisons.
    for (int i = 0; i < 40; ++i) r.set1.push_back(call(30, 90.0f + i, i % 3 ? nan : 1e12 + i, 0.2 + 0.01 * i));
    r.set2 = r.set1;
    const std::vector<char> reply = answer(r);
    ASSERT_EQ(reply.size(), 3396u);
    for (int set = 0; set < 2; ++set)
        for (int i = 0; i < 21; ++i) EXPECT_TRUE(std::isfinite(chart(reply, set, i, 2))) << set << " " << i;
    // Both sets got the same positions, so their byte ranges must match exactly, whatever order
    // the NaN keys ended up in.
    EXPECT_TRUE(std::equal(reply.begin() + 28, reply.begin() + 1708, reply.begin() + 1708));
}

TEST(RiskHandlers, AreRegisteredAndAnswerEmptyRequests) {
    FakeCalcDllScope unbound;
    PacketProcessor processor;
    const struct {
        std::uint32_t type;
        Bytes body;
        std::size_t replySize;
    } cases[] = {
        {16, ChartRequest().body(), 3396},
        {512, TableRequest().body(), 36},
        {513, GreeksRequest().body(), 32},
    };
    for (const auto& c : cases) {
        // The length field counts the 28 header bytes as well as the body.
        const std::vector<char> packet = nettest::makePacket(c.type, 8, static_cast<std::uint32_t>(28 + c.body.size()),
                                                            c.body.data());
        std::vector<char> reply;
        processor.process(packet, reply);
        EXPECT_EQ(reply.size(), c.replySize) << c.type;
        // A chart request of type 16 is answered with type 32, whereas types 512 and 513 come back
        // unchanged.
        EXPECT_EQ(at<std::uint32_t>(reply, 0), c.type == 16 ? 32u : c.type) << c.type;
    }
}
