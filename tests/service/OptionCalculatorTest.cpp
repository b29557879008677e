#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/OptionCalculator.h"
#include "service/handlers/PacketProcessor.h"
#include "tests/common/LogCapture.h"
#include "tests/service/FakeCalcDll.h"
#include "tests/service/NetTestSupport.h"
#include "tests/service/OptionCalculatorRequests.h"
#include "tests/service/ReferenceTrees.h"

using namespace calctest;

namespace {

// Serves as an input and not as an expected value: NaN is unequal to itself, so EXPECT_EQ could
// not match it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- fake exports: each call is recorded, the greeks are numbers that tell right and field apart ----

struct GreeksCall {
    // The fields stand in the parameter order of fakeGreeks, which fills the record with a braced
    // list. A swap among the doubles would still compile and put numbers under the wrong name.
    char style;
    int nonStandard;
    char right;
    double S, r, b, T, v, X;
    int model;
    std::vector<double> amounts, times;
};
// Calls in order of arrival; the tests expect the call option at index 0 and the put at index 1.
std::vector<GreeksCall> g_greeks;

// Answers through the five reference parameters at the end, whose order (vega, theta, rho, delta,
// gamma) differs from the order of the rows in the result packet.
void fakeGreeks(char style, int nonStandard, char right, const double& S, const double& r, const double& b,
                const double& T, const double& v, const double& X, int model, const std::vector<double>& amounts,
                const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                double& gamma) {
    g_greeks.push_back({style, nonStandard, right, S, r, b, T, v, X, model, amounts, times});
    // The put's numbers lie 10 above the call's: vega is 1 for a call and 11 for a put. A mixed-up
    // side or field then shows as a different number.
    const double base = right == 'c' ? 0.0 : 10.0;
    vega = base + 1;
    theta = base + 2;
    rho = base + 3;
    delta = base + 4;
    gamma = base + 5;
}

struct IVCall {
    // The order differs from GreeksCall: the strike X comes second here and last there. Of the
    // dividend schedule just the number of entries is kept.
    char right;
    double S, X, T, r, b, price;
    int model;
    double start;
    int steps;
    bool debug;
    std::size_t dividends;
};
std::vector<IVCall> g_iv;
// What the fake solver answers, per right: volatility and result code.
double g_callIV = 0.0, g_putIV = 0.0;
// Zero means that the solver found a volatility; any other code makes fakeIV report a failure for
// that side.
int g_callCode = 0, g_putCode = 0;

// The volatility goes out through the first parameter and the code through the return value. The
// second vector, the dividend times, has no name because it is not recorded.
int fakeIV(double& iv, char right, const std::vector<double>& amounts, const std::vector<double>&, double S, double X,
           double T, double r, double b, double price, int model, double start, int steps, bool debug) {
    g_iv.push_back({right, S, X, T, r, b, price, model, start, steps, debug, amounts.size()});
    const int code = right == 'c' ? g_callCode : g_putCode;
    // A failed side yields 0 even when g_callIV or g_putIV is set, so a test can leave both
    // volatilities in place and vary the codes alone.
    iv = code == 0 ? (right == 'c' ? g_callIV : g_putIV) : 0.0;
    return code;
}

class CalculatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_greeks.clear();
        g_iv.clear();
        g_callIV = g_putIV = 0.0;
        g_callCode = g_putCode = 0;
        FakeCalcDll::CalcGreeks(&fakeGreeks);
        FakeCalcDll::GlobalCalcIV(&fakeIV);
    }
    FakeCalcDllScope m_scope;
};

// Turns days into years of 365 days, so 10 becomes 10 / 365.0. The results are compared for exact
// equality, so this has to be the same division that the schedule uses.
std::vector<double> days(std::initializer_list<double> list) {
    std::vector<double> t;
    for (double d : list) t.push_back(d / 365.0);
    return t;
}

// The base request on the European lattice.
Request europeanBase() {
    Request q = baseRequest();
    q.m_european = 1;
    return q;
}

// The whole packet of a request, with its id bytes 40, 41, ...
std::vector<char> packet(std::uint32_t type, const Request& q) {
    const packets_test::Bytes b = body(q);
    // The length passed on counts the 28 bytes ahead of the body too. The replies checked below
    // also start their body at byte 28.
    return nettest::makePacket(type, 8, static_cast<std::uint32_t>(28 + b.size()), b.data(), 40);
}

// Copies the bytes because offset 28 is not a multiple of 8, so reading through a cast pointer
// would be misaligned. There is no bounds check: callers assert the reply's size first.
double f64At(const std::vector<char>& bytes, std::size_t offset) {
    double v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

std::uint32_t u32At(const std::vector<char>& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

}  // namespace

// ---- the dividend schedule ----

TEST(DividendSchedule, Table) {
    // Dividends fall on the first date and then at each interval, up to and including the expiry
    // day; those before the valuation date are dropped. A first date of -20 with interval 30 and
    // expiry 60 gives -20, 10, 40, 70, of which 10 and 40 remain. Fractions are cut before that,
    // so -0.5 becomes day 0 and is kept, and 60.9 becomes day 60.
    const struct {
        const char* name;
        double amount, first, expiry;  // first dividend and expiry in days after the valuation date
        int interval, alternate;
        std::vector<double> times;  // days
    } cases[] = {
        {"no amount", 0.0, 10, 60, 90, 0, {}},
        {"negative amount", -1.0, 10, 60, 90, 0, {}},
        {"first dividend after expiry", 1.0, 70, 60, 90, 0, {}},
        {"interval 90, expiry at 60", 1.0, 10, 60, 90, 0, {10}},
        {"expiry at 100: the last day counts", 1.0, 10, 100, 90, 0, {10, 100}},
        {"expiry at 190", 1.0, 10, 190, 90, 0, {10, 100, 190}},
        {"interval -1 takes the alternate", 1.0, 10, 60, -1, 30, {10, 40}},
        {"interval 0: the first alone", 1.0, 10, 190, 0, 30, {10}},
        {"negative interval: the first alone", 1.0, 10, 190, -7, 30, {10}},
        {"before the valuation date, positive interval", 1.0, -20, 60, 30, 0, {10, 40}},
        {"before the valuation date, interval 0", 1.0, -20, 60, 0, 0, {}},
        {"days truncated toward zero", 1.0, -0.5, 60.9, 30, 0, {0, 30, 60}},
        {"far in the past is not walked day by day", 1.0, -1e8, 3, 1, 0, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request q = withDividends(baseRequest(), c.amount, c.first, c.interval, c.expiry);
        q.m_alternateDividendInterval = c.alternate;
        std::vector<double> amounts{99.0}, times{99.0};  // emptied first
        // Starts at a value no case expects, so an empty schedule has to write its total of 0 as
        // well.
        double total = -1;
        const double price = preparePriceAndDivis(q, amounts, times, total);
        std::vector<double> expected;
        for (double d : c.times) expected.push_back(d / 365.0);
        EXPECT_EQ(expected, times);
        EXPECT_EQ(std::vector<double>(times.size(), c.amount), amounts);
        double sum = 0.0;
        for (double a : amounts) sum += a;
        EXPECT_EQ(sum, total);
        // The base price is 100, and the dividends come off undiscounted: three of 1.0 leave 97.
        EXPECT_EQ(total > 0.0 ? 100.0 - total : 100.0, price);
    }
}

TEST(DividendSchedule, DatesWithoutADayCountGiveNoSchedule) {
    // A date that is NaN or too large for a 64-bit day count leads to an empty schedule and the
    // full price, not to an exception. In the last case the first date still lies before the
    // expiry, so that comparison alone would not end the schedule.
    const struct {
        const char* name;
        double valuation, first, expiry;
    } cases[] = {
        {"NaN first date", kValuationDate, kNaN, dayAfterValuation(60)},
        {"NaN expiry", kValuationDate, dayAfterValuation(10), kNaN},
        {"NaN valuation date", kNaN, dayAfterValuation(10), dayAfterValuation(60)},
        {"infinite expiry", kValuationDate, dayAfterValuation(10), kInf},
        {"expiry beyond 64 bits of days", kValuationDate, dayAfterValuation(10), 1e300},
        {"both beyond the range", kValuationDate, 1e299, 1e300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With these dates the schedule would hold 61 daily dividends, days 0 to 60. An empty
        // result therefore comes from the date replaced below.
        Request q = withDividends(baseRequest(), 1.0, 0, 1, 60);
        q.m_valuationDate = c.valuation;
        q.m_firstDividendDate = c.first;
        q.m_expiryDate = c.expiry;
        std::vector<double> amounts, times;
        double total = -1;
        EXPECT_EQ(100.0, preparePriceAndDivis(q, amounts, times, total));
        EXPECT_TRUE(times.empty());
        EXPECT_TRUE(amounts.empty());
        EXPECT_EQ(0.0, total);
    }
}

TEST(DividendSchedule, UpToTheCapIsKeptAndMoreIsRefused) {
    {
        // Both ends count: days 0 to 1999 make exactly 2000 dividends, the largest schedule
        // accepted.
        const Request q = withDividends(baseRequest(), 0.01, 0, 1, 1999);
        std::vector<double> amounts, times;
        double total = 0;
        preparePriceAndDivis(q, amounts, times, total);
        ASSERT_EQ(2000u, times.size());
        EXPECT_EQ(1999 / 365.0, times.back());
    }
    // An expiry at day 2000 makes 2001 dividends, one too many. The vector must still be empty
    // after the throw, so the refusal has to come before anything is left in it.
    for (double expiry : {2000.0, 36500.0, 1e8}) {
        SCOPED_TRACE(expiry);
        const Request q = withDividends(baseRequest(), 0.01, 0, 1, expiry);
        std::vector<double> amounts, times;
        double total = 0;
        EXPECT_THROW(preparePriceAndDivis(q, amounts, times, total), CalculationRefused);
        EXPECT_TRUE(times.empty());
    }
}

namespace {

enum Path { Plain, DividendTree, Lattice };

struct CalculatorRow {
    const char* name;
    Request request;
    Path path;
    double diminished;  // the price the greeks and the lattice get
    std::vector<double> times;
    double call, put;
};

// The theoretical values at 100 steps are those of the independent trees and lattice of
// tests/service/ReferenceTrees.h (CalculatorReferenceRows checks every one and prints the aid's
// value to the last digit where they part): the plain trees at the price 100, the dividend trees at
// the whole price 100 with their dividend after 10 days, the lattice at the diminished price.
std::vector<CalculatorRow> calculatorRows() {
    return {
        {"American without dividends", baseRequest(), Plain, 100.0, {}, 4.4378367248494115, 3.6871370224850182},
        {"American, one dividend", withDividends(baseRequest(), 1.0, 10, 90, 60), DividendTree, 99.0, days({10}),
         3.9161987108619067, 4.1778134275994869},
        {"two dividends take the lattice", withDividends(baseRequest(), 1.0, 10, 90, 100), Lattice, 98.0,
         days({10, 100}), 4.8225411832853, 5.46201809626083},
        {"three dividends", withDividends(baseRequest(), 1.0, 10, 90, 190), Lattice, 97.0, days({10, 100, 190}),
         6.785783775616955, 7.2166233618549578},
        {"European flag", [] { Request q = baseRequest(); q.m_european = 1; return q; }(), Lattice, 100.0, {},
         4.4579805059046631, 3.6394312069924699},
        {"European flag, one dividend",
         [] { Request q = withDividends(baseRequest(), 1.0, 10, 90, 60); q.m_european = 7; return q; }(), Lattice,
         99.0, days({10}), 3.9054321032824459, 4.0868828043702585},
    };
}

// A row's theoretical value for one right, priced by the test aid on the row's path.
double referenceValue(const CalculatorRow& c, char right) {
    const Request& q = c.request;
    const double X = q.m_strike, r = q.m_interestRate, T = q.m_daysToExpiry / 365.0;
    const double sigma = q.m_volatility / 100;
    const std::vector<double> amounts(c.times.size(), q.m_dividendAmount);
    if (c.path == Lattice) return reftrees::europeanLattice(right, c.diminished, X, T, sigma, r, q.m_steps);
    if (c.path == Plain) return reftrees::americanTree(right, q.m_underlyingPrice, X, r, sigma, T, q.m_steps);
    // The dividend tree takes the whole price and subtracts the dividend itself.
    return reftrees::americanDividendTree(right, q.m_underlyingPrice, X, r, sigma, T, q.m_steps, c.times, amounts);
}

}  // namespace

// ---- the calculator ----

// Exact: the aid and the calculator's pricers do the same operations in the same order.
TEST(CalculatorReferenceRows, TheIndependentTreesGiveEveryRow) {
    for (const CalculatorRow& c : calculatorRows()) {
        SCOPED_TRACE(c.name);
        const double call = referenceValue(c, 'c'), put = referenceValue(c, 'p');
        // 17 digits give the double back: a row to regenerate can be copied from here.
        EXPECT_EQ(c.call, call) << std::setprecision(17) << "the aid's call value: " << call;
        EXPECT_EQ(c.put, put) << std::setprecision(17) << "the aid's put value: " << put;
    }
}

TEST_F(CalculatorTest, RowsByPath) {
    for (const CalculatorRow& c : calculatorRows()) {
        SCOPED_TRACE(c.name);
        g_greeks.clear();
        Request q = c.request;
        Packets::Outgoing::OptionCalculatorResult result;
        Calculations::instance().calc(q, result);

        const double X = q.m_strike, r = q.m_interestRate, T = q.m_daysToExpiry / 365.0;
        const double sigma = q.m_volatility / 100;
        const std::vector<double> amounts(c.times.size(), 1.0);

        ASSERT_EQ(2u, g_greeks.size());
        for (std::size_t i = 0; i < 2; ++i) {
            const GreeksCall& g = g_greeks[i];
            EXPECT_EQ(i == 0 ? 'c' : 'p', g.right);
            EXPECT_EQ(c.path == Lattice ? 'e' : 'a', g.style);
            EXPECT_EQ(0, g.nonStandard);
            EXPECT_EQ(0, g.model);
            EXPECT_EQ(c.diminished, g.S);
            EXPECT_EQ(r, g.r);
            EXPECT_EQ(q.m_costOfCarry, g.b);
            EXPECT_EQ(T, g.T);
            EXPECT_EQ(sigma, g.v);
            EXPECT_EQ(X, g.X);
            EXPECT_EQ(c.times, g.times);
            EXPECT_EQ(amounts, g.amounts);
        }

        ASSERT_EQ(6u, result.m_items.size());
        const struct {
            const char* name;
            double call, put;
        } rows[] = {{"Theoretical Value", c.call, c.put}, {"Delta", 4, 14}, {"Gamma", 15, 15},
                    {"Theta", 2, 12},                     {"Vega", 11, 11},  {"Rho", 3, 13}};
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(rows[i].name, result.m_items[i].m_name);
            EXPECT_EQ(rows[i].call, result.m_items[i].m_callValue) << rows[i].name;
            EXPECT_EQ(rows[i].put, result.m_items[i].m_putValue) << rows[i].name;
        }
    }
}

TEST_F(CalculatorTest, EuropeanValuesAtAThousandStepsMatchBlackScholesMerton) {
    Request q = baseRequest();
    q.m_european = 1;
    // The lattice counts nodes, one more than its steps, so 1001 gives a thousand steps.
    q.m_steps = 1001;  // nodes
    q.m_daysToExpiry = 180;
    q.m_strike = 95.0;
    Packets::Outgoing::OptionCalculatorResult result;
    Calculations::instance().calc(q, result);
    const double T = 180 / 365.0;
    // The lattice approaches the closed formula without reaching it, hence a tolerance in place of
    // equality. Rate and cost of carry are both 0.05 in the base request. Just the first row is
    // compared, as the others carry the fake's numbers.
    EXPECT_NEAR(bsm('c', 100.0, 95.0, T, 0.05, 0.05, 0.25), result.m_items[0].m_callValue, 3e-3);
    EXPECT_NEAR(bsm('p', 100.0, 95.0, T, 0.05, 0.05, 0.25), result.m_items[0].m_putValue, 3e-3);
}

TEST_F(CalculatorTest, RefusedRequestsAskNothingOfTheLibrary) {
    // Takes the request by value and returns the changed copy, so baseRequest and thirdWay can be
    // reused for several cases.
    auto steps = [](Request q, int n, bool european) {
        q.m_steps = n;
        q.m_european = european ? 1 : 0;
        return q;
    };
    // A dividend a third of the way: about 400 trees of 800 steps per right at 1,200 steps,
    // although a plain tree of 1,200 steps is cheap.
    const Request thirdWay = withDividends(baseRequest(), 1.0, 30, 0, 90);
    // Each reason is a part of the expected message. The cases cover too few steps, too much work,
    // too many dividends, results that are not finite, and inputs that a max with 0 would turn
    // into a plausible zero. The daily dividend runs from day 1 to day 36500, which makes the
    // 36500 in its message.
    const struct {
        const char* name;
        Request request;
        const char* reason;
    } cases[] = {
        {"American, no step", steps(baseRequest(), 0, false), "the trees need at least 1 step, the request has 0"},
        {"American, negative steps", steps(baseRequest(), -5, false), "at least 1 step, the request has -5"},
        {"European, one node", steps(baseRequest(), 1, true), "the lattice needs at least 2 nodes, the request has 1"},
        {"European, negative nodes", steps(baseRequest(), -1, true), "at least 2 nodes, the request has -1"},
        {"plain tree past the bound", steps(baseRequest(), 14143, false), "14143 steps need"},
        {"lattice past the bound", steps(baseRequest(), 14143, true), "14143 steps need"},
        {"dividend tree past the bound", steps(thirdWay, 1200, false), "1200 steps need"},
        {"steps near the int limit", steps(baseRequest(), 2147483647, false), "2147483647 steps need"},
        {"far expiry with a daily dividend", withDividends(baseRequest(), 0.01, 1, 1, 36500),
         "the dividend schedule would hold 36500 dividends, more than 2000"},
        {"negative time: tree values not finite",
         [] { Request q = baseRequest(); q.m_daysToExpiry = -10; return q; }(), "value is not finite"},
        {"infinite price: lattice call not finite",
         [] { Request q = baseRequest(); q.m_european = 1; q.m_underlyingPrice = kInf; return q; }(),
         "the call value is not finite"},
        {"NaN volatility", [] { Request q = baseRequest(); q.m_volatility = kNaN; return q; }(), "not finite"},
        // The lattice's max with 0 turns NaN nodes into zeros: such inputs would come back as 0.
        {"European, no time to expiry", [] { Request q = europeanBase(); q.m_daysToExpiry = 0; return q; }(), "the lattice"},
        {"European, negative time", [] { Request q = europeanBase(); q.m_daysToExpiry = -10; return q; }(), "the lattice"},
        {"European, NaN volatility", [] { Request q = europeanBase(); q.m_volatility = kNaN; return q; }(), "the lattice"},
        {"European, zero volatility", [] { Request q = europeanBase(); q.m_volatility = 0; return q; }(), "the lattice"},
        {"European, infinite volatility", [] { Request q = europeanBase(); q.m_volatility = kInf; return q; }(), "the lattice"},
        {"European, NaN rate", [] { Request q = europeanBase(); q.m_interestRate = kNaN; return q; }(), "the lattice"},
        {"European, node prices past the double range",
         [] { Request q = europeanBase(); q.m_volatility = 1000; q.m_steps = 10000; q.m_daysToExpiry = 3650; return q; }(),
         "the lattice"},
        // Both paths' payoffs are max with 0 too.
        {"NaN price, American", [] { Request q = baseRequest(); q.m_underlyingPrice = kNaN; return q; }(),
         "not a number"},
        {"NaN strike, American", [] { Request q = baseRequest(); q.m_strike = kNaN; return q; }(), "not a number"},
        {"NaN price, European", [] { Request q = europeanBase(); q.m_underlyingPrice = kNaN; return q; }(), "not a number"},
        {"NaN strike, European", [] { Request q = europeanBase(); q.m_strike = kNaN; return q; }(), "not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_greeks.clear();
        Request q = c.request;
        Packets::Outgoing::OptionCalculatorResult result;
        // Caught by hand instead of with EXPECT_THROW because the message is compared too;
        // reaching the line after calc means that the request was accepted.
        try {
            Calculations::instance().calc(q, result);
            ADD_FAILURE() << "not refused";
        } catch (const CalculationRefused& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.reason)) << e.what();
        }
        // This holds for the results that are not finite as well, so both values must be computed
        // and checked before the library is asked for greeks. The packet gets no rows, which rules
        // out a half-filled answer.
        EXPECT_TRUE(g_greeks.empty());
        EXPECT_TRUE(result.m_items.empty());
    }
    // The smallest counts and the dividend tree at 1,000 steps are priced.
    for (const Request& q : {steps(baseRequest(), 1, false), steps(baseRequest(), 2, true), steps(thirdWay, 1000, false)}) {
        // A tree of 1 step and a lattice of 2 nodes are the smallest accepted counts, one above
        // the refused 0 and 1.
        Request copy = q;
        Packets::Outgoing::OptionCalculatorResult result;
        EXPECT_NO_THROW(Calculations::instance().calc(copy, result)) << copy.m_steps;
        EXPECT_EQ(6u, result.m_items.size());
    }
}

// ---- implied volatility ----

TEST_F(CalculatorTest, ImpliedVolatilitySolvesHalfOfEachQuoteRoundedToCents) {
    // The solver gets half the quote in whole cents: 4.01 gives 2.005 and so 2.01, 0.009 gives
    // 0.0045 and so 0. The double nearest to 4.01 lies slightly below it, so its half is just
    // under 2.005; rounding that exact value to cents would give 2.00, not the 2.01 wanted here.
    const struct {
        const char* name;
        double callQuote, putQuote;
        double callPrice, putPrice;
    } cases[] = {
        {"halves away from zero", 4.01, 3.99, 2.01, 2.00},
        {"exact cents", 5.0, 3.0, 2.5, 1.5},
        {"below half a cent", 0.009, 0.011, 0.0, 0.01},
        {"negative quotes round away from zero", -4.01, -0.01, -2.01, -0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_iv.clear();
        g_callIV = 0.30;
        g_putIV = 0.20;
        Request q = withDividends(baseRequest(), 1.0, 10, 90, 100);
        q.m_callQuote = c.callQuote;
        q.m_putQuote = c.putQuote;
        double result = 0;
        Calculations::instance().calc(q, result);
        // The mean of 0.30 and 0.20, times 100. The fake ignores the prices, so the result is the
        // same for each row of the table.
        EXPECT_DOUBLE_EQ(25.0, result);
        ASSERT_EQ(2u, g_iv.size());
        EXPECT_EQ('c', g_iv[0].right);
        EXPECT_EQ('p', g_iv[1].right);
        EXPECT_EQ(c.callPrice, g_iv[0].price);
        EXPECT_EQ(c.putPrice, g_iv[1].price);
        for (const IVCall& call : g_iv) {
            EXPECT_EQ(98.0, call.S);  // less the two dividends
            EXPECT_EQ(100.0 / 365.0, call.T);
            EXPECT_EQ(0.05, call.r);
            EXPECT_EQ(0.05, call.b);
            EXPECT_EQ(100.0, call.X);
            EXPECT_EQ(0, call.model);
            EXPECT_EQ(-1.0, call.start);
            EXPECT_EQ(100, call.steps);
            EXPECT_FALSE(call.debug);
            EXPECT_EQ(2u, call.dividends);
        }
    }
}

TEST_F(CalculatorTest, ImpliedVolatilityOneFailedSideGivesHalfTheOther) {
    // The sum is halved even when one side fails: with the call failed, (0 + 0.20) / 2 gives 10
    // percent, and with both failed 0. The codes 1 to 4 are treated alike.
    const struct {
        int callCode, putCode;
        double expected;
    } cases[] = {{0, 0, 25.0}, {3, 0, 10.0}, {0, 2, 15.0}, {4, 1, 0.0}};
    for (const auto& c : cases) {
        g_callIV = 0.30;
        g_putIV = 0.20;
        g_callCode = c.callCode;
        g_putCode = c.putCode;
        Request q = baseRequest();
        // Not 0, so that the case with two failures shows that calc wrote its 0.
        double result = -1;
        Calculations::instance().calc(q, result);
        EXPECT_DOUBLE_EQ(c.expected, result) << c.callCode << "/" << c.putCode;
    }
}

TEST(ImpliedVolatility, NoTimeToExpiryAnswersMinus100WithoutTheLibrary) {
    // Nothing is bound here, so the answer has to come before any call into the library. The scope
    // needs a name: an unnamed one would end with its own statement.
    FakeCalcDllScope unbound;
    for (int daysToExpiry : {0, -1, -100000}) {
        Request q = baseRequest();
        q.m_daysToExpiry = daysToExpiry;
        double result = 0;
        Calculations::instance().calc(q, result);
        EXPECT_EQ(-100.0, result) << daysToExpiry;
    }
}

// ---- the two handlers behind the dispatcher ----

TEST_F(CalculatorTest, CalculatorReplyThroughTheDispatcher) {
    PacketProcessor processor;
    std::vector<char> reply;
    EXPECT_EQ(OPTION_CALCULATOR, processor.process(packet(OPTION_CALCULATOR, baseRequest()), reply));
    // 28 bytes ahead of the body, 4 for the row count, then per row a 4-byte name length, the name
    // and two doubles: 6 * 20 = 120, plus 39 letters in the six names, makes 191.
    ASSERT_EQ(191u, reply.size());
    EXPECT_EQ(1025u, u32At(reply, 0));
    EXPECT_EQ(0u, u32At(reply, 4));
    EXPECT_EQ(191u, u32At(reply, 8));
    // The reply carries the 16 id bytes of the request, 40 to 55, which lets the sender match the
    // two.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char>(40 + i), reply[12 + i]);
    EXPECT_EQ(6u, u32At(reply, 28));
    // The length of the first name, which follows without a closing NUL.
    EXPECT_EQ(17u, u32At(reply, 32));
    EXPECT_EQ("Theoretical Value", std::string(reply.data() + 36, 17));
}

TEST_F(CalculatorTest, CalculatorFailuresAreLoggedAndNotAnswered) {
    Request refused = baseRequest();
    refused.m_steps = 0;
    const struct {
        const char* name;
        Request request;
        bool bound;
        const char* line;
    } cases[] = {
        {"refused", refused, true,
         "\n[error]PacketProcessor has cought exception:option calculator request refused: the trees need at least 1 "
         "step, the request has 0"},
        {"library not bound", baseRequest(), false, "\n[error]PacketProcessor has cought exception:m_pfCalcGreeks is null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCalcDllScope scope;
        if (c.bound) FakeCalcDll::CalcGreeks(&fakeGreeks);
        Logging::Capture log;
        PacketProcessor processor;
        std::vector<char> reply;
        processor.process(packet(OPTION_CALCULATOR, c.request), reply);
        EXPECT_TRUE(reply.empty());
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST_F(CalculatorTest, VolatilityReplyIs36BytesWithTheRequestId) {
    g_callIV = 0.30;
    g_putIV = 0.25;
    PacketProcessor processor;
    std::vector<char> reply;
    Request q = baseRequest();
    q.m_callQuote = 4.0;
    q.m_putQuote = 3.0;
    EXPECT_EQ(IMPLIED_VOLATILITY, processor.process(packet(IMPLIED_VOLATILITY, q), reply));
    // 28 bytes ahead of the body and a single double, here (0.30 + 0.25) / 2 * 100 = 27.5.
    ASSERT_EQ(36u, reply.size());
    EXPECT_EQ(1027u, u32At(reply, 0));
    EXPECT_EQ(0u, u32At(reply, 4));
    EXPECT_EQ(36u, u32At(reply, 8));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char>(40 + i), reply[12 + i]);
    EXPECT_DOUBLE_EQ(27.5, f64At(reply, 28));
}

TEST(VolatilityHandler, WithoutTheLibrary) {
    FakeCalcDllScope unbound;
    PacketProcessor processor;
    {
        // No time to expiry needs no library.
        Request q = baseRequest();
        q.m_daysToExpiry = 0;
        std::vector<char> reply;
        processor.process(packet(IMPLIED_VOLATILITY, q), reply);
        ASSERT_EQ(36u, reply.size());
        EXPECT_EQ(-100.0, f64At(reply, 28));
    }
    {
        // With time left the solver is needed. The handler logs its own catch-all line for the
        // unbound library, whereas the calculator's failure above is logged by PacketProcessor
        // with the exception's message.
        Logging::Capture log;
        std::vector<char> reply;
        processor.process(packet(IMPLIED_VOLATILITY, baseRequest()), reply);
        EXPECT_TRUE(reply.empty());
        EXPECT_TRUE(log.contains("\n[fatal]VolatilityHandler cauth unknown exception, SEH?")) << log.text();
    }
}

TEST_F(CalculatorTest, VolatilityRefusedScheduleIsLoggedAndNotAnswered) {
    // A refused schedule is logged by the handler with its reason, as an error and not as the
    // fatal catch-all. It comes before the solver runs, so g_iv stays empty.
    Logging::Capture log;
    PacketProcessor processor;
    std::vector<char> reply;
    processor.process(packet(IMPLIED_VOLATILITY, withDividends(baseRequest(), 0.01, 1, 1, 36500)), reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(g_iv.empty());
    EXPECT_TRUE(log.contains("\n[error]VolatilityHandler option calculator request refused: the dividend schedule "
                             "would hold 36500 dividends, more than 2000"))
        << log.text();
}
