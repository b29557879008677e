/*
 * Exercises GlobalCalcIV, which searches for the volatility that makes a pricing model return a
 * given option price. Most tests compute a price at a known volatility with a pricer, hand it to
 * the solver through the helper solve, and compare the volatility that comes back. Others feed
 * inputs that cannot be solved and check the result code and the 0 reported with it. The last
 * group turns the debug flag on and reads the solver's trace through a log capture, which has to
 * exist before the solve runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BinomialTree.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "common/Logging.h"
#include "tests/common/LogCapture.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kNone;

// Joins the return code and the output volatility so that a whole solve fits in one table entry or
// expression.
struct Solve {
    CalcIVResultType result;
    double iv;
};

// The default start of -1.0 lies outside every bracket, so the solver picks its own first guess.
// steps is the size of the binomial tree and matters for model 1.
Solve solve(char right, const std::vector<double>& amounts, const std::vector<double>& times, double S, double X,
            double T, double r, double b, double price, int model, double start = -1.0, int steps = 50,
            bool debug = false) {
    // A value no test expects. Failures must report 0, so a path that forgot to write the output
    // would show up as -7.
    double iv = -7.0;
    const CalcIVResultType result = GlobalCalcIV(iv, right, amounts, times, S, X, T, r, b, price, model, start, steps, debug);
    return {result, iv};
}

// Takes an int so that values outside the enumeration can be streamed too.
std::string nameOf(int value) {
    std::ostringstream os;
    os << static_cast<CalcIVResultType>(value);
    return os.str();
}

}  // namespace

TEST(PricingImpliedVol, ReferenceValue) {
    // The discounted intrinsic value is 21 - 20 exp(-0.025) = 1.494, so the price of 1.875 holds
    // about 0.38 of time value for the solver to explain.
    const Solve s = solve('c', kNone, kNone, 21, 20, 0.25, 0.10, 0.10, 1.875, 0);
    EXPECT_EQ(s.result, eCalcIVSuccess);
    EXPECT_NEAR(s.iv, 0.2345, 5e-4);
}

// Prices each case with the pricer that belongs to its model, then asks the solver to recover the
// volatility. The pricer calls here must mirror the solver's own choice of formula and its
// dividend handling, or the round trip cannot close.
TEST(PricingImpliedVol, RoundTripsEveryModel) {
    struct Case {
        const char* what;
        int model;
        char right;
        std::vector<double> amounts, times;
        int steps;
    };
    // Carry and rate differ on purpose here, so a formula that confuses the two does not come back
    // to the same volatility.
    const double S = 100, X = 105, T = 0.6, r = 0.05, b = 0.02;
    const Case cases[] = {
        {"model 0 call", 0, 'c', {}, {}, 50},
        {"model 0 put", 0, 'p', {}, {}, 50},
        {"model 2 call", 2, 'c', {}, {}, 50},
        {"model 2 put", 2, 'p', {}, {}, 50},
        {"model 3 call, one dividend", 3, 'c', {2.0}, {0.3}, 50},
        {"model 3 call, two dividends", 3, 'c', {2.0, 1.0}, {0.3, 0.5}, 50},
        {"model 4 put, one dividend", 4, 'p', {2.0}, {0.3}, 50},
        {"model 4 call", 4, 'c', {}, {}, 50},
        {"model 1 put, one dividend", 1, 'p', {2.0}, {0.3}, 30},
        {"model 1 call, no dividend", 1, 'c', {}, {}, 30},
        {"model 1 put, three dividends (continuous carry)", 1, 'p', {1, 1, 1}, {0.1, 0.3, 0.5}, 30},
    };
    for (const Case& c : cases) {
        // All three volatilities lie inside the solver's first bracket, 0.02 to 2.02.
        for (double sigma : {0.15, 0.45, 1.2}) {
            double price = 0.0;
            switch (c.model) {
                case 0: price = CalcOptionPriceBlackScholes(c.right, S, X, T, r, b, sigma); break;
                case 1:
                    // With more than two dividends model 1 uses the tree on the continuous carry
                    // and leaves the schedule out. With fewer it uses the discrete-dividend tree,
                    // which takes no carry argument.
                    price = c.amounts.size() > 2
                                ? CalcOptionPriceBinomialContinuousYield(c.right, S, X, T, r, b, sigma, c.steps)
                                : CalcOptionPriceBinomial(c.right, S, X, T, r, sigma, c.steps, c.amounts, c.times);
                    break;
                case 2: price = BjerkStens::BSAmericanApprox(c.right, S, X, T, r, b, sigma); break;
                case 3: {
                    // The formula handles a single dividend, so the later ones are taken off the
                    // spot at their present value. For the second case that is 100 - 1.0 exp(-0.05
                    // * 0.5) = 99.0247. The loop starts at 1 because the first dividend is passed
                    // to the formula itself.
                    double Sp = S;
                    for (std::size_t i = 1; i < c.amounts.size(); ++i) Sp -= c.amounts[i] * std::exp(-r * c.times[i]);
                    price = CalcOptionPriceRollGeskeWhaley(Sp, X, r, sigma, T, c.amounts[0], c.times[0]);
                    break;
                }
                // Times come before amounts in this pricer, the other way round from solve.
                case 4: price = CalcOptionPriceMaxBjerkBlack(c.right, S, X, T, r, b, sigma, c.times, c.amounts); break;
            }
            const Solve s = solve(c.right, c.amounts, c.times, S, X, T, r, b, price, c.model, -1.0, c.steps);
            ASSERT_EQ(s.result, eCalcIVSuccess) << c.what << " " << sigma;
            // The tolerance is in volatility: 0.15 has to come back between 0.148 and 0.152.
            EXPECT_NEAR(s.iv, sigma, 2e-3) << c.what << " " << sigma;
        }
    }
}

TEST(PricingImpliedVol, ResultCodes) {
    const double S = 100, X = 100, T = 1, r = 0.05, b = 0.05;
    // These are the prices at both ends of the first bracket. The solver must recognise them and
    // return that end exactly.
    const double atLower = CalcOptionPriceBlackScholes('c', S, X, T, r, b, 0.02);
    const double atUpper = CalcOptionPriceBlackScholes('c', S, X, T, r, b, 2.02);
    struct Case {
        const char* what;
        // Filled while the table is being built, so every solve has finished before the first
        // check runs.
        Solve got;
        CalcIVResultType result;
        double iv;
    };
    // At volatility 0.02 the call is worth about 100 - 95.12 = 4.88, so a price of 1.0 lies under
    // the bracket. Models 0, 1, 3 and 4 report that as underwater, while model 2 reports a failure
    // to bracket. A call is never worth more than its spot, so the price S + 1 fails however far
    // the bracket moves up.
    const Case cases[] = {
        {"S = 0", solve('c', kNone, kNone, 0, X, T, r, b, 10, 0), eCalcIVInvalidInput, 0},
        {"X negative", solve('c', kNone, kNone, S, -1, T, r, b, 10, 0), eCalcIVInvalidInput, 0},
        {"S not a number", solve('c', kNone, kNone, kNaN, X, T, r, b, 10, 0), eCalcIVInvalidInput, 0},
        {"T not a number", solve('c', kNone, kNone, S, X, kNaN, r, b, 10, 0), eCalcIVInvalidInput, 0},
        {"model 1, no steps", solve('c', kNone, kNone, S, X, T, r, b, 10, 1, -1, 0), eCalcIVInvalidInput, 0},
        {"model 1, negative steps", solve('p', kNone, kNone, S, X, T, r, b, 10, 1, -1, -1), eCalcIVInvalidInput, 0},
        {"model 1, schedule lengths differ", solve('p', {1.0}, kNone, S, X, T, r, b, 10, 1), eCalcIVInvalidInput, 0},
        // No tree is reached below 1e-6 years: the time rule holds first.
        {"model 1, no steps, T below 1e-6", solve('c', kNone, kNone, S, X, 5e-7, r, b, 10, 1, -1, 0), eCalcIVSuccess, 0},
        {"model 1, schedule lengths differ, negative T", solve('p', {1.0}, kNone, S, X, -1, r, b, 10, 1), eCalcIVSuccess,
         0},
        // Schedules the dividend tree cannot split: refused by the code, not by an exception.
        {"model 1, dividend before now", solve('c', {1.0}, {-0.1}, S, X, T, r, b, 10, 1), eCalcIVInvalidInput, 0},
        {"model 1, dividends out of order", solve('p', {1.0, 1.0}, {0.6, 0.2}, S, X, T, r, b, 10, 1),
         eCalcIVInvalidInput, 0},
        {"model 3 call, schedule lengths differ", solve('c', {1.0, 1.0}, {0.2}, S, X, T, r, b, 10, 3),
         eCalcIVInvalidInput, 0},
        {"T below 1e-6", solve('c', kNone, kNone, S, X, 5e-7, r, b, 10, 0), eCalcIVSuccess, 0},
        {"negative T", solve('c', kNone, kNone, S, X, -1, r, b, 10, 0), eCalcIVSuccess, 0},
        {"price at sigma 0.02", solve('c', kNone, kNone, S, X, T, r, b, atLower, 0), eCalcIVSuccess, 0.02},
        {"price at sigma 2.02", solve('c', kNone, kNone, S, X, T, r, b, atUpper, 0), eCalcIVSuccess, 2.02},
        {"underwater, model 0", solve('c', kNone, kNone, S, X, T, r, b, atLower - 0.5, 0), eCalcIVBidUnderwater, 0},
        {"underwater, model 1", solve('c', kNone, kNone, S, X, T, r, b, 1.0, 1), eCalcIVBidUnderwater, 0},
        {"underwater, model 3", solve('c', kNone, kNone, S, X, T, r, b, 1.0, 3), eCalcIVBidUnderwater, 0},
        {"underwater, model 4", solve('c', kNone, kNone, S, X, T, r, b, 1.0, 4), eCalcIVBidUnderwater, 0},
        {"underwater, model 2", solve('c', kNone, kNone, S, X, T, r, b, 1.0, 2), eCalcIVFailedToBracket, 0},
        {"above every bracket", solve('c', kNone, kNone, S, X, T, r, b, S + 1, 0), eCalcIVFailedToBracket, 0},
        {"not a number price", solve('c', kNone, kNone, S, X, T, r, b, kNaN, 0), eCalcIVFailedToBracket, 0},
        // A six-step tree over 52 years overflows inside the bracket: no convergence.
        {"no convergence", solve('c', kNone, kNone, 814.94346091774923, 877.21882705912469, 52.47332588436106,
                                 -0.009949596017965405, -0.0032611599503533373, 842.16187251768679, 1, -1, 6),
         eCalcIVFailedBinarySearch, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.result, c.result) << c.what;
        // Exact on purpose: failures give a true 0, and the two bracket-end prices give 0.02 and
        // 2.02 without any search error.
        EXPECT_EQ(c.got.iv, c.iv) << c.what;
    }
}

// The same price is solved from two starts. A start that is already the answer must come back bit
// for bit, while the solver's own guess only has to end within 1e-3.
TEST(PricingImpliedVol, StartVolatility) {
    const double S = 100, X = 100, T = 1, r = 0.05, b = 0.05;
    const double price = CalcOptionPriceBlackScholes('c', S, X, T, r, b, 1.0);
    // Inside the first bracket and right: taken unchanged, solved at once.
    EXPECT_EQ(solve('c', kNone, kNone, S, X, T, r, b, price, 0, 1.0).iv, 1.0);
    // Outside every bracket: the interpolation starts the solve.
    const Solve s = solve('c', kNone, kNone, S, X, T, r, b, price, 0, -1.0);
    EXPECT_EQ(s.result, eCalcIVSuccess);
    EXPECT_NEAR(s.iv, 1.0, 1e-3);
}

// Equal volatilities to the last bit show that two calls priced with the same formula and inputs.
// A tolerance would hide a small effect of the dividends.
TEST(PricingImpliedVol, ModelDispatch) {
    const double S = 100, X = 95, T = 0.5, r = 0.05, b = 0.01;
    // The carry of 0.01 differs from the rate, so the put is priced on the carry and not merely on
    // r.
    const double put = CalcOptionPriceBlackScholes('p', S, X, T, r, b, 0.3);
    const double bsm = solve('p', kNone, kNone, S, X, T, r, b, put, 0).iv;
    EXPECT_EQ(solve('p', {2.0}, {0.2}, S, X, T, r, b, put, 3).iv, bsm);  // model 3 puts are model 0
    EXPECT_EQ(solve('p', kNone, kNone, S, X, T, r, b, put, 7).iv, bsm);  // unknown models too
    // Model 1 with three dividends prices on the continuous carry and ignores the schedule.
    const double tree = CalcOptionPriceBinomialContinuousYield('p', S, X, T, r, b, 0.3, 40);
    const double a = solve('p', {1, 1, 1}, {0.1, 0.2, 0.3}, S, X, T, r, b, tree, 1, -1, 40).iv;
    // Other amounts and later dates, but still three dividends, so the outcome must equal that of
    // the first schedule.
    const double c = solve('p', {5, 6, 7}, {0.4, 0.45, 0.49}, S, X, T, r, b, tree, 1, -1, 40).iv;
    // Three amounts with one time would be a mismatch if the schedule were read. Here it still
    // solves, whereas ResultCodes expects a refusal for one amount without a time, because that
    // case goes to the dividend tree.
    const double e = solve('p', {5, 6, 7}, {0.4}, S, X, T, r, b, tree, 1, -1, 40).iv;
    EXPECT_NEAR(a, 0.3, 2e-3);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, e);
}

TEST(PricingImpliedVol, ResultNames) {
    const char* names[] = {"eCalcIVSuccess", "eCalcIVInvalidInput", "eCalcIVBidUnderwater", "eCalcIVFailedToBracket",
                           "eCalcIVFailedBinarySearch", "eNumCalcIVResults"};
    // The index is the enumerator's value, so reordering the enumeration breaks this test. The
    // count marker at 5 has a name of its own, and the first value past it does not.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(nameOf(i), names[i]);
    EXPECT_EQ(nameOf(6), "UNKNOWN");
    EXPECT_EQ(nameOf(-1), "UNKNOWN");
}

TEST(PricingImpliedVol, TraceLines) {
    // With zero rate and carry and S = X, the call is worth 100 (2 N(sigma / 2) - 1). That gives
    // 0.7979 at 0.02, 68.7505 at 2.02 and 38.2925 at 1.0, the figures in the expected lines.
    const double S = 100, X = 100, T = 1, r = 0.0, b = 0.0;
    struct Case {
        double price;
        int model;
        double start;
        const char* line;
    };
    // The lines are compared whole, including the blank before the line break. A price of 0.5 is
    // under 0.7979, and model 2 adds its tag "model BJ" and reports the other code. In the 150.0
    // case each pass moves the bracket up by 2, so 20 passes lead from 0.02 to 40.02.
    const Case cases[] = {
        {0.5, 0, -1.0,
         "CalcIV: eCalcIVBidUnderwater type(c) price(0.5000) optionValueLower(0.7979) optionValueUpper(68.7505) "
         "sigmaLower(0.020000) sigmaUpper(2.020000) S(100.0000) X(100.0000) T(1.0000) \n"},
        {0.5, 2, -1.0,
         "CalcIV: model BJ eCalcIVFailedToBracket type(c) price(0.5000) optionValueLower(0.7979) "
         "optionValueUpper(68.7505) sigmaLower(0.020000) sigmaUpper(2.020000) S(100.0000) X(100.0000) T(1.0000) \n"},
        // After 20 passes: the last upper end and that end plus 2.
        {150.0, 0, -1.0,
         "CalcIV: eCalcIVFailedToBracket type(c) price(150.0000) optionValueLower(100.0000) optionValueUpper(100.0000) "
         "sigmaLower(40.020000) sigmaUpper(42.020000) S(100.0000) X(100.0000) T(1.0000) \n"},
        {CalcOptionPriceBlackScholes('c', S, X, T, r, b, 0.02), 0, -1.0,
         "CalcIV: (presolved to sigmaLower) type(c) price(0.7979) optionValueLower(0.7979) optionValueUpper(68.7505) "
         "sigmaLower(0.020000) sigmaUpper(2.020000) S(100.0000) X(100.0000) T(1.0000) \n"},
        {CalcOptionPriceBlackScholes('c', S, X, T, r, b, 2.02), 0, -1.0,
         "CalcIV: (presolved to sigmaUpper) type(c) price(68.7505) optionValueLower(0.7979) optionValueUpper(68.7505) "
         "sigmaLower(0.020000) sigmaUpper(2.020000) S(100.0000) X(100.0000) T(1.0000) \n"},
        {CalcOptionPriceBlackScholes('c', S, X, T, r, b, 1.0), 0, 1.0,
         "CalcIV: success(true) type(c) iterCount(1) iv(1.000000) price(38.2925) optionValueGuess(38.2925) "
         "S(100.0000) X(100.0000) T(1.0000) \n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the text to the line of that one solve.
        Logging::Capture cap;
        solve('c', kNone, kNone, S, X, T, r, b, c.price, c.model, c.start, 50, true);
        EXPECT_EQ(cap.text(), c.line);
    }
    // With debug off neither a solve that succeeds nor one that ends underwater may write
    // anything.
    Logging::Capture cap;
    solve('c', kNone, kNone, S, X, T, r, b, 10.0, 0, -1.0, 50, false);
    solve('c', kNone, kNone, S, X, T, r, b, 0.5, 0, -1.0, 50, false);
    EXPECT_EQ(cap.text(), "");
}

// 1e300 takes 301 digits before the point, and the spot, the strike and both option values are all
// of about that size, so the line is around 1200 characters long. A fixed buffer sized for
// ordinary prices would cut it.
TEST(PricingImpliedVol, TraceLineOfHugeValuesIsWhole) {
    Logging::Capture cap;
    // Every value printed in full at %0.4lf: over a thousand characters.
    solve('c', kNone, kNone, 1e300, 1e300, 1, 0, 0, 0.5, 0, -1.0, 50, true);
    const auto entries = cap.entries();
    // The line must arrive as one entry, not in pieces. The check is fatal because entries[0] is
    // read next.
    ASSERT_EQ(entries.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(entries[0].rfind("CalcIV: eCalcIVBidUnderwater type(c) price(0.5000) optionValueLower(", 0), 0u);
    EXPECT_GT(entries[0].size(), 1000u);
    // Holds the 306 characters of the number plus the short text around it.
    char x[400];
    std::snprintf(x, sizeof x, " X(%0.4lf) T(1.0000) \n", 1e300);
    const std::string tail = x;
    // Has to come before the subtraction below, which is unsigned and would wrap around if the
    // entry were shorter than the tail.
    ASSERT_GE(entries[0].size(), tail.size());
    EXPECT_EQ(entries[0].substr(entries[0].size() - tail.size()), tail);
}

TEST(PricingImpliedVol, TraceOfASolve) {
    Logging::Capture cap;
    const Solve s = solve('c', kNone, kNone, 21, 20, 0.25, 0.10, 0.10, 1.875, 0, -1.0, 50, true);
    const auto entries = cap.entries();
    ASSERT_EQ(entries.size(), 1u);
    // The iteration count is left open, so a change in the search that takes more or fewer passes
    // does not break this test.
    EXPECT_EQ(entries[0].rfind("CalcIV: success(true) type(c) iterCount(", 0), 0u) << entries[0];
    char iv[32];
    // Built from the volatility the solver returned, in the trace's own six decimals, so the line
    // must report the same result the caller gets.
    std::snprintf(iv, sizeof iv, " iv(%0.6f) price(1.8750)", s.iv);
    EXPECT_NE(entries[0].find(iv), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find(" S(21.0000) X(20.0000) T(0.2500) \n"), std::string::npos) << entries[0];
}

TEST(PricingImpliedVol, TraceOfAFailedSolve) {
    Logging::Capture cap;
    // Same inputs as the "no convergence" row of ResultCodes, now with the trace on. The full
    // digits matter, since the failure depends on how the tree behaves at these values.
    solve('c', kNone, kNone, 814.94346091774923, 877.21882705912469, 52.47332588436106, -0.009949596017965405,
          -0.0032611599503533373, 842.16187251768679, 1, -1, 6, true);
    const auto entries = cap.entries();
    ASSERT_EQ(entries.size(), 1u);
    // A failed search logs success(false), a count of 31 and a volatility of 0, matching the 0
    // handed back to the caller. The rest of the line is not checked.
    EXPECT_EQ(entries[0].rfind("CalcIV: success(false) type(c) iterCount(31) iv(0.000000) price(842.1619) ", 0), 0u)
        << entries[0];
}
