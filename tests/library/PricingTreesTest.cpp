/*
 * Checks American and European option prices from binomial trees, with and without dividends, and
 * from the lattice behind Models::option_price. The two implementations are compared with each
 * other, with reference figures, and with the closed-form price they approach as steps are added.
 * The trees count steps and the lattice counts nodes, so one more node than steps describes the
 * same tree. They also fail differently: the trees throw, while the lattice prints a message to
 * stderr and returns an error value, which is why a helper captures that stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BinomialLattice.h"
#include "CalcsLibrary/pricing/BinomialTree.h"
#include "CalcsLibrary/pricing/BlackScholes.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Empty dividend lists for the dispatcher, which then prices with the plain tree.
const std::vector<double> kNone;
}  // namespace

TEST(PricingTrees, AmericanPutReferenceAndConvergence) {
    const double S = 50, K = 50, r = 0.10, v = 0.40, t = 5.0 / 12.0;
    // Five steps over five months make one step a month, coarse enough for the result to differ
    // clearly from the converged value near 4.28.
    EXPECT_NEAR(option_price_put_american_binomial(S, K, r, v, t, 5), 4.4885, 5e-5);
    EXPECT_NEAR(option_price_put_american_binomial(S, K, r, v, t, 100), 4.278, 1e-3);
    EXPECT_NEAR(option_price_put_american_binomial(S, K, r, v, t, 1000), 4.28, 5e-3);
    // The dispatcher without dividends is the same tree; any right but 'c' is a put.
    EXPECT_EQ(CalcOptionPriceBinomial('p', S, K, t, r, v, 100, kNone, kNone),
              option_price_put_american_binomial(S, K, r, v, t, 100));
    EXPECT_EQ(CalcOptionPriceBinomial('P', S, K, t, r, v, 100, kNone, kNone),
              option_price_put_american_binomial(S, K, r, v, t, 100));
    // A zero strike is refused with 0 and not priced at the call's intrinsic value of 50.
    EXPECT_EQ(CalcOptionPriceBinomial('c', S, 0, t, r, v, 100, kNone, kNone), 0.0);
    EXPECT_EQ(CalcOptionPriceBinomial('c', -1, K, t, r, v, 100, kNone, kNone), 0.0);
}

TEST(PricingTrees, AmericanCallWithoutCarryIsEuropean) {
    const double call = option_price_call_american_binomial(100.0, 95.0, 0.05, 0.25, 1.0, 2000);
    // Without a payout, early exercise of a call gains nothing, so the American tree must approach
    // the European price with b = r. The tolerance covers the error left at 2000 steps.
    EXPECT_NEAR(call, CalcOptionPriceBlackScholes('c', 100, 95, 1.0, 0.05, 0.05, 0.25), 2e-3);
}

TEST(PricingTrees, DegenerateTreeUsesEvenProbabilities) {
    // |u - d| = 2e-6: the even split, not the risk-neutral probability (which would exceed 1).
    const double S = 100, K = 100, r = 0.05, v = 1e-6, t = 1.0;
    const double u = std::exp(v), d = 1.0 / u;
    // S * d * u * u is the upper node, about 100.0001, which pays 0.0001; the lower node pays
    // nothing. Half of that, discounted, is about 4.76e-5, so the check below compares a ratio
    // instead of a difference.
    const double expected = 0.5 * (S * d * u * u - K) / std::exp(r);
    EXPECT_NEAR(option_price_call_american_binomial(S, K, r, v, t, 1) / expected, 1.0, 1e-9);
}

TEST(PricingTrees, ContinuousPayoutTrees) {
    const double S = 100, K = 100, r = 0.05, v = 0.3, t = 1.0;
    // No payout: the same as the plain tree.
    EXPECT_NEAR(option_price_call_american_binomial(S, K, r, 0.0, v, t, 200),
                option_price_call_american_binomial(S, K, r, v, t, 200), 1e-12);
    // The overloads differ only by the extra payout argument between the rate and the volatility,
    // so a missing number silently selects the other function.
    EXPECT_NEAR(option_price_put_american_binomial(S, K, r, 0.0, v, t, 200),
                option_price_put_american_binomial(S, K, r, v, t, 200), 1e-12);
    // The dispatcher passes y = r - b; a payout lowers the call and raises the put.
    EXPECT_EQ(CalcOptionPriceBinomialContinuousYield('c', S, K, t, r, 0.02, v, 200),
              option_price_call_american_binomial(S, K, r, 0.03, v, t, 200));
    EXPECT_EQ(CalcOptionPriceBinomialContinuousYield('x', S, K, t, r, 0.02, v, 200),
              option_price_put_american_binomial(S, K, r, 0.03, v, t, 200));
    EXPECT_LT(option_price_call_american_binomial(S, K, r, 0.03, v, t, 200),
              option_price_call_american_binomial(S, K, r, v, t, 200));
    // The American call cannot be worth less than the European one with the same carry, b = 0.05 -
    // 0.03 = 0.02; the allowance covers the tree's discretisation error.
    EXPECT_GE(option_price_call_american_binomial(S, K, r, 0.03, v, t, 500),
              CalcOptionPriceBlackScholes('c', S, K, t, r, 0.02, v) - 1e-2);
}

TEST(PricingTrees, DividendTreeLiesBetweenTheCallsOnTheDiminishedAndFullPrice) {
    const double tree =
        option_price_call_american_discrete_dividends_binomial(80, 82, 0.06, 0.30, 0.3333, 500, {0.25}, {4.0});
    // The bounds are the calls on 80 - 4 = 76 and on 80: the dividend costs the holder something,
    // but exercising before it is paid recovers part of that.
    EXPECT_GT(tree, option_price_call_american_binomial(76, 82, 0.06, 0.30, 0.3333, 500));
    EXPECT_LT(tree, option_price_call_american_binomial(80, 82, 0.06, 0.30, 0.3333, 500));
    // The dispatcher takes the amounts before the times, the reverse of the tree function.
    EXPECT_EQ(CalcOptionPriceBinomial('c', 80, 82, 0.3333, 0.06, 0.30, 500, {4.0}, {0.25}), tree);
}

TEST(PricingTrees, DividendTreeEdges) {
    const double S = 100, K = 100, r = 0.05, t = 0.5;
    // Too little volatility: intrinsic value whatever the dividends.
    EXPECT_EQ(option_price_call_american_discrete_dividends_binomial(110, K, r, 0.005, t, 50, {0.1}, {5.0}), 10.0);
    // A negative volatility counts as too small as well, so the put gives 100 - 90 = 10.
    EXPECT_EQ(option_price_put_american_discrete_dividends_binomial(90, K, r, -0.005, t, 50, {0.1}, {5.0}), 10.0);
    // A dividend at or after expiry: the call ignores it, the put gains it.
    const double plainCall = option_price_call_american_binomial(S, K, r, 0.3, t, 60);
    const double plainPut = option_price_put_american_binomial(S, K, r, 0.3, t, 60);
    // Tests expiry itself and a later time, since the comparison with expiry could go wrong at
    // equality alone.
    for (double when : {t, t + 0.2}) {
        EXPECT_NEAR(option_price_call_american_discrete_dividends_binomial(S, K, r, 0.3, t, 60, {when}, {3.0}),
                    plainCall, 1e-10);
        EXPECT_GT(option_price_put_american_discrete_dividends_binomial(S, K, r, 0.3, t, 60, {when}, {3.0}),
                  plainPut + 1.0);
    }
    // Two dividends after expiry: the sub-trees at expiry split at their own (zero) time.
    EXPECT_NEAR(option_price_call_american_discrete_dividends_binomial(S, K, r, 0.3, t, 60, {t + 0.1, t + 0.2},
                                                                       {3.0, 3.0}),
                plainCall, 1e-10);
    // Two dividends inside: worth less to the call than one, more to the put.
    const double one = option_price_call_american_discrete_dividends_binomial(S, K, r, 0.3, t, 40, {0.1}, {2.0});
    const double two =
        option_price_call_american_discrete_dividends_binomial(S, K, r, 0.3, t, 40, {0.1, 0.3}, {2.0, 2.0});
    // A call loses with each fall in price that a dividend brings, while the put below gains from
    // it.
    EXPECT_LT(two, one);
    EXPECT_GT(option_price_put_american_discrete_dividends_binomial(S, K, r, 0.3, t, 40, {0.1, 0.3}, {2.0, 2.0}),
              option_price_put_american_discrete_dividends_binomial(S, K, r, 0.3, t, 40, {0.1}, {2.0}));
}

TEST(PricingTrees, InvalidStepsAndSplitsAreRefused) {
    const double S = 100, K = 100, r = 0.05, v = 0.3, t = 0.5;
    // A tree of n steps ends in n + 1 nodes, so -1 asks for no nodes and -2 for a negative number.
    // Both have to end in the same exception, in each overload and in the dividend tree.
    for (int steps : {-1, -2, -1000}) {
        EXPECT_THROW(option_price_call_american_binomial(S, K, r, v, t, steps), std::length_error) << steps;
        EXPECT_THROW(option_price_put_american_binomial(S, K, r, v, t, steps), std::length_error) << steps;
        EXPECT_THROW(option_price_call_american_binomial(S, K, r, 0.01, v, t, steps), std::length_error) << steps;
        EXPECT_THROW(option_price_put_american_binomial(S, K, r, 0.01, v, t, steps), std::length_error) << steps;
        EXPECT_THROW(option_price_put_american_discrete_dividends_binomial(S, K, r, v, t, steps, {0.1}, {1.0}),
                     std::length_error)
            << steps;
    }
    // A first dividend well before now splits outside the tree.
    EXPECT_THROW(option_price_call_american_discrete_dividends_binomial(S, K, r, v, t, 50, {-0.2}, {1.0}),
                 std::length_error);
    // Fewer amounts than times.
    EXPECT_THROW(option_price_call_american_discrete_dividends_binomial(S, K, r, v, t, 50, {0.1, 0.2}, {1.0}),
                 std::out_of_range);
    // A time that is not a number is not earlier than expiry: taken at expiry.
    EXPECT_NEAR(option_price_call_american_discrete_dividends_binomial(S, K, r, v, t, 50, {kNaN}, {1.0}),
                option_price_call_american_binomial(S, K, r, v, t, 50), 1e-10);
    // Zero steps: the intrinsic value, no step taken.
    EXPECT_EQ(option_price_call_american_binomial(110, K, r, v, t, 0), 10.0);
    // At 110 the put is out of the money, so its value without any step is 0.
    EXPECT_EQ(option_price_put_american_binomial(110, K, r, v, t, 0), 0.0);
}

namespace {

// Returns what option_price printed and hands its result back through value, so one call lets a
// test check both. The capture must be started and read in pairs, because googletest allows only
// one capture of the stream at a time.
std::string latticeStderr(double& value, Models::Ivar in, long n, int type, int method) {
    testing::internal::CaptureStderr();
    value = Models::option_price(in, n, type, method);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(PricingLattice, NodesEqualTreeStepsPlusOne) {
    // The fields are price, strike, time, volatility and rate, in that order; the tree functions
    // take the rate before the volatility and the time after both.
    const Models::Ivar in{50, 50, 5.0 / 12.0, 0.40, 0.10};
    for (long n : {2L, 6L, 101L}) {
        EXPECT_NEAR(Models::option_price(in, n, 3, 0), option_price_put_american_binomial(50, 50, 0.10, 0.40, 5.0 / 12.0, n - 1),
                    1e-10)
            << n;
        EXPECT_NEAR(Models::option_price(in, n, 2, 0),
                    option_price_call_american_binomial(50, 50, 0.10, 0.40, 5.0 / 12.0, n - 1), 1e-10)
            << n;
    }
    // Six nodes are five steps, which gives the same reference value as the five-step tree.
    EXPECT_NEAR(Models::option_price(in, 6, 3, 0), 4.4885, 5e-5);
}

TEST(PricingLattice, EuropeanConvergesToBlackScholes) {
    const Models::Ivar in{100, 95, 0.75, 0.25, 0.06};
    // Types 0 and 1 are the European call and put, 2 and 3 the American ones. The last argument
    // picks the method, with 1 for Jarrow-Rudd.
    EXPECT_NEAR(Models::option_price(in, 1001, 0, 0), CalcOptionPriceBlackScholes('c', 100, 95, 0.75, 0.06, 0.06, 0.25), 1e-3);
    EXPECT_NEAR(Models::option_price(in, 1001, 1, 0), CalcOptionPriceBlackScholes('p', 100, 95, 0.75, 0.06, 0.06, 0.25), 1e-3);
    // Jarrow-Rudd converges to the same value.
    EXPECT_NEAR(Models::option_price(in, 1001, 0, 1), CalcOptionPriceBlackScholes('c', 100, 95, 0.75, 0.06, 0.06, 0.25), 1e-2);
    // American put above the European.
    EXPECT_GT(Models::option_price(in, 501, 3, 0), Models::option_price(in, 501, 1, 0));
}

TEST(PricingLattice, OneNodeIsTheIntrinsicValueAtTheUnderlyingPrice) {
    struct Case {
        double S, X, T;
        int type;
        double value;
    };
    const Case cases[] = {
        {110, 100, 0.5, 0, 10.0}, {110, 100, 0.5, 1, 0.0}, {110, 100, 0.5, 2, 10.0}, {110, 100, 0.5, 3, 0.0},
        {90, 100, 0.5, 0, 0.0},   {90, 100, 0.5, 1, 10.0}, {90, 100, 0.5, 2, 0.0},   {90, 100, 0.5, 3, 10.0},
        {90, 100, 0.0, 3, 10.0},  // no time left either
    };
    // One node means n - 1 = 0 steps, so there is no step length to divide the time into, and both
    // methods must return the payoff at S. This also holds with T = 0.
    for (const Case& c : cases)
        for (int method : {0, 1}) {
            // Starts at a number that no row expects, so a result that was never stored cannot
            // pass.
            double value = -2.0;
            EXPECT_EQ(latticeStderr(value, {c.S, c.X, c.T, 0.25, 0.06}, 1, c.type, method), "");
            EXPECT_EQ(value, c.value) << c.S << " " << c.T << " " << c.type << " " << method;
        }
}

TEST(PricingLattice, InvalidInputsReturnErrorWithTheirMessage) {
    const Models::Ivar in{100, 95, 0.75, 0.25, 0.06};
    struct Case {
        long n;
        int type, method;
        const char* message;
    };
    const Case cases[] = {
        {101, 0, 2, "ERROR: invalid method specified\n"},
        {101, 9, -1, "ERROR: invalid method specified\n"},  // the method is tested first
        {101, 4, 0, "ERROR: invalid option type\n"},
        {101, -1, 1, "ERROR: invalid option type\n"},
        {0, 1, 0, "ERROR: failure of malloc()\n"},
        {-5, 1, 0, "ERROR: failure of malloc()\n"},
        {Models::LATTICE_MAX_NODES + 1, 0, 0, "ERROR: failure of malloc()\n"},
        {std::numeric_limits<long>::max(), 0, 0, "ERROR: failure of malloc()\n"},
        {std::numeric_limits<long>::min(), 0, 0, "ERROR: failure of malloc()\n"},
    };
    // The message is compared whole, line break included, so changing its wording breaks this
    // test. The node counts cover zero, negatives, one above the maximum and both ends of long,
    // where adding to or multiplying the count could overflow.
    for (const Case& c : cases) {
        double value = 0.0;
        EXPECT_EQ(latticeStderr(value, in, c.n, c.type, c.method), c.message) << c.n << " " << c.type << " " << c.method;
        EXPECT_EQ(value, Models::LATTICE_ERROR);
    }
    double value = 0.0;
    // Two nodes make the smallest lattice with a real step; it must price without printing
    // anything.
    EXPECT_EQ(latticeStderr(value, in, 2, 0, 0), "");
    EXPECT_GE(value, 0.0);
}
