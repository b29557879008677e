/*
 * Checks closed-form option prices, their sensitivities and the normal distribution functions
 * beneath them against fixed reference values, against identities such as put-call parity, and
 * against results computed another way, such as integration or finite differences. Many tests run
 * a table or grid of inputs through a loop and stream the inputs, so that a failure names its row.
 * Exact equality is used where two routes must do the same arithmetic or a guard returns a fixed
 * value; a tolerance is used where an approximation or rounding lies between them. The tests share
 * only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"

namespace {

// Every ordered comparison with NaN is false, so a guard written as x < limit would let it
// through. The cases that use it check that it is stopped all the same.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uses erfc rather than 1 + erf because the latter cancels to nothing in the lower tail, and the
// relative checks near -7 need correct digits there.
double exactCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Bivariate normal by Simpson integration of phi(x) * Phi((b - rho x) / sqrt(1 - rho^2)).
double exactBivariate(double a, double b, double rho) {
    // The density at 12 standard deviations is far below double rounding of the result, so cutting
    // the infinite range at -12 and 12 costs nothing visible.
    const double lo = -12.0, hi = std::fmin(a, 12.0);
    // Simpson's rule works on pairs of intervals, so n must stay even.
    const int n = 4000;
    const double h = (hi - lo) / n;
    // rho must lie strictly between -1 and 1: at either end s is 0 and the division in the
    // integrand breaks down.
    const double s = std::sqrt(1.0 - rho * rho);
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double x = lo + i * h;
        const double f = std::exp(-x * x / 2.0) / std::sqrt(2.0 * M_PI) * exactCdf((b - rho * x) / s);
        // Simpson weights run 1, 4, 2, 4, ..., 2, 4, 1: the two ends count once, odd points four
        // times, inner even points twice.
        sum += f * (i == 0 || i == n ? 1.0 : (i % 2 ? 4.0 : 2.0));
    }
    return sum * h / 3.0;
}

}  // namespace

TEST(PricingNormal, AbramowitzStegunLimitsAndAccuracy) {
    EXPECT_EQ(N(6.5), 1.0);
    EXPECT_EQ(N(-6.5), 0.0);
    EXPECT_NEAR(N(0.0), 0.5, 5e-8);
    // The step 0.25 is exact in binary, so x reaches 6.0 without drift and stays inside the
    // cut-offs checked above.
    for (double x = -6.0; x <= 6.0; x += 0.25) EXPECT_NEAR(N(x), exactCdf(x), 1e-7) << x;
}

TEST(PricingNormal, HartLimitsBranchesAndAccuracy) {
    EXPECT_EQ(CND(0.0), 0.5);
    EXPECT_EQ(CND(40.0), 1.0);
    EXPECT_EQ(CND(-40.0), 0.0);
    // -7.0 takes the rational function, -7.1 the continued fraction: both stay accurate.
    EXPECT_NEAR(CND(-7.0) / exactCdf(-7.0), 1.0, 1e-8);
    // The tail is compared as a ratio because the value itself is tiny: near -7 it is about
    // 1.3e-12, where the absolute tolerance of 1e-14 used below would still accept an error of
    // nearly one percent.
    EXPECT_NEAR(CND(-7.1) / exactCdf(-7.1), 1.0, 1e-8);
    for (double x = -10.0; x <= 10.0; x += 0.125) EXPECT_NEAR(CND(x), exactCdf(x), 1e-14) << x;
    // The literal is 1 / sqrt(2 pi) cut to 14 decimals, about 2.7e-15 below the full value. With a
    // tolerance of 1e-15 this fixes the shortened constant; a full-precision one would fail here.
    EXPECT_NEAR(NDprime(0.0), 0.39894228040143, 1e-15);
    EXPECT_NEAR(NDprime(1.5), std::exp(-1.125) / std::sqrt(2.0 * M_PI), 1e-14);
}

TEST(PricingNormal, BivariateKnownIdentities) {
    for (double rho : {-0.95, -0.7, -0.3, 0.0, 0.2, 0.5, 0.8, 0.95}) {
        // For two standard normals, P(X < 0, Y < 0) = 1/4 + asin(rho) / (2 pi). With rho = 0.5,
        // asin is pi / 6 and the result is 1/3.
        EXPECT_NEAR(N(0.0, 0.0, rho), 0.25 + std::asin(rho) / (2.0 * M_PI), 1e-5) << rho;
    }
    for (double a : {-2.0, -0.5, 0.0, 0.7, 1.5}) {
        for (double b : {-1.5, -0.2, 0.0, 0.4, 2.0}) {
            // With no correlation the joint probability is the product of the two marginals, which
            // come from the one-argument overload.
            EXPECT_NEAR(N(a, b, 0.0), N(a) * N(b), 1e-5) << a << " " << b;
        }
    }
}

TEST(PricingNormal, BivariateEveryCaseAgainstIntegration) {
    struct Case {
        double a, b, rho;
    };
    // Quadrature, the three reductions and the sign-split case.
    const Case cases[] = {{-0.5, -1.0, -0.4}, {-0.5, 1.0, 0.4},  {0.5, -1.0, 0.4}, {0.5, 1.0, -0.4},
                          {1.0, 1.0, 0.5},    {-1.0, -1.0, 0.5}, {1.0, -0.5, -0.6}, {-0.8, 0.3, -0.7},
                          {2.0, 1.5, 0.9},    {-2.0, 0.5, -0.9}};
    // The first four rows have a * b * rho below zero and cover the sign patterns (-,-,-),
    // (-,+,+), (+,-,+) and (+,+,-). In the other six the product is positive, which is the
    // sign-split case. A new row should be placed by that product.
    for (const Case& c : cases) {
        EXPECT_NEAR(N(c.a, c.b, c.rho), exactBivariate(c.a, c.b, c.rho), 2e-5) << c.a << " " << c.b << " " << c.rho;
    }
}

TEST(PricingNormal, BivariateNotANumberGivesSentinel) {
    // The sentinel lies outside 0 to 1, so it cannot be mistaken for a probability. NaN is tried
    // in each argument in turn, since one unchecked position would be enough to spread it.
    EXPECT_EQ(N(kNaN, 0.5, 0.3), -99.9);
    EXPECT_EQ(N(0.5, kNaN, 0.3), -99.9);
    EXPECT_EQ(N(0.5, 0.5, kNaN), -99.9);
}

TEST(PricingBlackScholes, ReferenceValues) {
    struct Case {
        char right;
        double S, X, T, r, b, v, expected;
    };
    const Case cases[] = {
        {'c', 60, 65, 0.25, 0.08, 0.08, 0.30, 2.1334},   {'p', 100, 95, 0.5, 0.10, 0.05, 0.20, 2.4648},
        {'c', 19, 19, 0.75, 0.10, 0.0, 0.28, 1.7011},    {'p', 19, 19, 0.75, 0.10, 0.0, 0.28, 1.7011},
        {'c', 1.56, 1.60, 0.5, 0.06, -0.02, 0.12, 0.0291},
    };
    // The references have four decimals, hence the tolerance of half a unit in the last one. The
    // two rows at 19 agree because S = X and b = 0 make the parity difference (S - X) * exp(-r *
    // T) zero.
    for (const Case& c : cases) {
        EXPECT_NEAR(CalcOptionPriceBlackScholes(c.right, c.S, c.X, c.T, c.r, c.b, c.v), c.expected, 5e-5)
            << c.right << " " << c.S << " " << c.X;
    }
}

TEST(PricingBlackScholes, PutCallParity) {
    for (double S : {40.0, 100.0, 160.0}) {
        for (double T : {0.1, 1.0, 3.0}) {
            for (double b : {-0.03, 0.0, 0.05}) {
                const double X = 100, r = 0.05, v = 0.3;
                const double c = CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);
                const double p = CalcOptionPriceBlackScholes('p', S, X, T, r, b, v);
                // Both legs carry the cost of carry b. For S = 100, T = 1 and b = 0.05 the right
                // side is 100 - 95.123 = 4.877.
                EXPECT_NEAR(c - p, S * std::exp((b - r) * T) - X * std::exp(-r * T), 1e-10) << S << " " << T << " " << b;
            }
        }
    }
}

TEST(PricingBlackScholes, GuardsGiveZero) {
    struct Case {
        const char* what;
        char right;
        double S, X, T, v;
    };
    const Case cases[] = {
        {"T = 0", 'c', 100, 100, 0.0, 0.2},         {"v = 0", 'c', 100, 100, 1.0, 0.0},
        {"tiny S", 'c', 5e-7, 100, 1.0, 0.2},       {"tiny X", 'p', 100, 5e-7, 1.0, 0.2},
        {"S negative", 'p', -1, 100, 1.0, 0.2},     {"X zero", 'c', 100, 0, 1.0, 0.2},
        {"upper-case right", 'C', 100, 100, 1.0, 0.2}, {"tiny v sqrt T", 'c', 100, 100, 0.01, 2e-6},
        {"negative T", 'p', 100, 100, -1.0, 0.2},   {"NaN T", 'c', 100, 100, kNaN, 0.2},
        {"NaN v", 'p', 100, 100, 1.0, kNaN},         {"NaN S", 'c', kNaN, 100, 1.0, 0.2},
    };
    // In the "tiny v sqrt T" row both factors are positive and only their product, 2e-6 * 0.1 =
    // 2e-7, is too small, so checking v and T one by one would not catch it. The negative-S put
    // shows that a refused input yields 0, not the intrinsic value of 101.
    for (const Case& c : cases) {
        EXPECT_EQ(CalcOptionPriceBlackScholes(c.right, c.S, c.X, c.T, 0.05, 0.05, c.v), 0.0) << c.what;
    }
}

namespace {

struct Greeks {
    double delta, gamma, vega, theta, rho;
};

// Computes the shared terms once and hands them to the separate sensitivity functions, as those
// take ready-made values rather than raw inputs. T and v must be positive, since their product's
// reciprocal is taken. The braced result follows the field order of Greeks, so reordering the
// fields would silently swap values.
Greeks greeksOf(char right, double S, double X, double T, double r, double b, double v) {
    const double sqrtT = std::sqrt(T), vSqrtT = v * sqrtT, carry = std::exp((b - r) * T);
    double d1, d2;
    // A fatal ASSERT cannot be used in a function that returns a value, so a refusal is recorded
    // here and the computation goes on.
    EXPECT_EQ(ComputeD1andD2ForGreeks(S, X, sqrtT, T, v, b, vSqrtT, 1.0 / vSqrtT, d1, d2), 0);
    const double nd1 = NDprime(d1);
    return {delta(right, CND(d1), carry), gamma(nd1, S, 1.0 / vSqrtT, carry), vega(S, sqrtT, nd1, carry),
            theta(right, S, X, 1.0 / sqrtT, T, r, b, v, carry, nd1, CND(d1), CND(d2), CND(-d1), CND(-d2)),
            rho(right, X, T, r, CND(d2), CND(-d2))};
}

}  // namespace

TEST(PricingGreeks, ReferenceValues) {
    EXPECT_NEAR(greeksOf('c', 105, 100, 0.5, 0.10, 0.0, 0.36).delta, 0.5946, 5e-5);
    // Call delta less put delta equals the carry factor: 0.5946 + 0.3566 = 0.9512 = exp(-0.10 *
    // 0.5).
    EXPECT_NEAR(greeksOf('p', 105, 100, 0.5, 0.10, 0.0, 0.36).delta, -0.3566, 5e-5);
    EXPECT_NEAR(greeksOf('c', 55, 60, 0.75, 0.10, 0.10, 0.30).gamma, 0.0278, 5e-5);
    // rho is the plain derivative for a rate change of 1.00, unlike vega, which is scaled to one
    // volatility point.
    EXPECT_NEAR(greeksOf('c', 72, 75, 1.0, 0.09, 0.09, 0.19).rho, 38.7325, 5e-4);
}

TEST(PricingGreeks, VegaAndThetaMatchFiniteDifferences) {
    const double S = 100, X = 95, r = 0.06, h = 1e-5;
    for (char right : {'c', 'p'}) {
        for (double b : {-0.02, 0.0, 0.06}) {
            for (double T : {0.2, 1.5}) {
                const double v = 0.25;
                const Greeks g = greeksOf(right, S, X, T, r, b, v);
                // A central difference cancels the first-order error, leaving one of order h
                // squared. A much smaller h would lose digits when the two close prices are
                // subtracted.
                const double dV = (CalcOptionPriceBlackScholes(right, S, X, T, r, b, v + h) -
                                   CalcOptionPriceBlackScholes(right, S, X, T, r, b, v - h)) / (2 * h);
                EXPECT_NEAR(g.vega, dV * 0.01, 1e-7) << right << b << T;  // per volatility point
                // Theta measures the passing of time, which shortens T, so the derivative by T
                // enters with its sign reversed. The smallest T, 0.2, keeps T - h positive.
                const double dT = (CalcOptionPriceBlackScholes(right, S, X, T + h, r, b, v) -
                                   CalcOptionPriceBlackScholes(right, S, X, T - h, r, b, v)) / (2 * h);
                EXPECT_NEAR(g.theta, -dT / 365.0, 1e-8) << right << b << T;  // per calendar day
            }
        }
    }
}

TEST(PricingGreeks, RightsOtherThanCallTakeThePutBranch) {
    // The put value is (0.4 - 1) * 0.9 = -0.54. An unknown right is therefore taken as a put here,
    // whereas CalcOptionPriceBlackScholes returns 0 for one.
    EXPECT_DOUBLE_EQ(delta('p', 0.4, 0.9), -0.6 * 0.9);
    EXPECT_DOUBLE_EQ(delta('P', 0.4, 0.9), -0.6 * 0.9);
    EXPECT_DOUBLE_EQ(rho('x', 100, 1, 0.05, 0.3, 0.7), -100 * std::exp(-0.05) * 0.7);
}

TEST(PricingGreeks, D1D2GuardReturnsMinusOneWithZeroOutputs) {
    struct Case {
        const char* what;
        double S, X, T, v;
    };
    const Case cases[] = {{"v = 0", 100, 100, 1, 0}, {"tiny S", 1e-7, 100, 1, 0.2}, {"tiny X", 100, 1e-7, 1, 0.2},
                          {"T = 0", 100, 100, 0, 0.2}, {"negative T", 100, 100, -1, 0.2}, {"NaN v", 100, 100, 1, kNaN}};
    for (const Case& c : cases) {
        // The outputs start at 7 so that the zeros checked below prove they were written. For v =
        // 0, T = 0 or a negative T the arguments passed in are already infinite or NaN, and the
        // guard has to hold regardless.
        double d1 = 7, d2 = 7;
        const double sqrtT = std::sqrt(c.T);
        EXPECT_EQ(ComputeD1andD2ForGreeks(c.S, c.X, sqrtT, c.T, c.v, 0.05, c.v * sqrtT, 1.0 / (c.v * sqrtT), d1, d2), -1)
            << c.what;
        EXPECT_EQ(d1, 0.0);
        EXPECT_EQ(d2, 0.0);
    }
}

TEST(PricingBjerkStens, ReferenceValue) {
    EXPECT_NEAR(BjerkStens::BSAmericanApprox('c', 42, 40, 0.75, 0.04, -0.04, 0.35), 5.2704, 5e-5);
    // Put by the transformation: the call on (X, S, r - b, -b).
    EXPECT_DOUBLE_EQ(BjerkStens::BSAmericanApprox('p', 40, 42, 0.75, 0.04, 0.02, 0.35),
                     BjerkStens::BSAmericanCallApprox(42, 40, 0.75, 0.02, -0.02, 0.35));
}

TEST(PricingBjerkStens, FallbacksAndEdges) {
    EXPECT_EQ(BjerkStens::BSAmericanApprox('c', 100, 95, 0.5, 0.05, 0.05, 0.3),
              CalcOptionPriceBlackScholes('c', 100, 95, 0.5, 0.05, 0.05, 0.3));
    // b is only 5e-7 below r, and still the European price is returned. Without that margin the
    // ratio r / (r - b) in the exercise boundary would reach 100000.
    EXPECT_EQ(BjerkStens::BSAmericanApprox('c', 100, 95, 0.5, 0.05, 0.0499995, 0.3),
              CalcOptionPriceBlackScholes('c', 100, 95, 0.5, 0.05, 0.0499995, 0.3));
    // Too little volatility: the transformed call's Black-Scholes-Merton value, i.e. the European put.
    const double low = BjerkStens::BSAmericanApprox('p', 100, 105, 0.5, 0.05, 0.01, 0.015);
    EXPECT_EQ(low, CalcOptionPriceBlackScholes('c', 105, 100, 0.5, 0.04, -0.01, 0.015));
    // The call with swapped arguments and the direct put are equal in theory but round
    // differently, so this one needs a tolerance.
    EXPECT_NEAR(low, CalcOptionPriceBlackScholes('p', 100, 105, 0.5, 0.05, 0.01, 0.015), 1e-10);
    // Deep in the money, above the trigger.
    EXPECT_EQ(BjerkStens::BSAmericanApprox('c', 300, 100, 0.5, 0.08, -0.04, 0.2), 200.0);
    EXPECT_EQ(BjerkStens::BSAmericanApprox('x', 100, 100, 0.5, 0.08, -0.04, 0.2), 0.0);
}

TEST(PricingBjerkStens, InvalidInputsGiveZeroNotNaN) {
    EXPECT_EQ(BjerkStens::BSAmericanApprox('c', 100, 100, -0.5, 0.08, -0.04, 0.2), 0.0);
    EXPECT_EQ(BjerkStens::BSAmericanApprox('p', 100, 100, 0.5, 0.08, 0.0, kNaN), 0.0);
    EXPECT_EQ(BjerkStens::BSAmericanApprox('p', 100, 100, kNaN, 0.08, 0.0, 0.3), 0.0);
}

// The flat boundary is a lower bound of the American value: it can fall slightly below the
// European value (model 4 takes the larger of the two for that reason).
TEST(PricingBjerkStens, AmericanAtLeastIntrinsicAndNearlyEuropean) {
    for (char right : {'c', 'p'}) {
        for (double S : {70.0, 95.0, 100.0, 110.0, 140.0}) {
            for (double b : {-0.04, 0.0, 0.03}) {
                for (double v : {0.1, 0.3, 0.6}) {
                    for (double T : {0.1, 0.5, 2.0}) {
                        const double X = 100, r = 0.06;
                        const double am = BjerkStens::BSAmericanApprox(right, S, X, T, r, b, v);
                        const double eu = CalcOptionPriceBlackScholes(right, S, X, T, r, b, v);
                        const double intrinsic = std::fmax(right == 'c' ? S - X : X - S, 0.0);
                        // The half percent covers the shortfall of the flat boundary; the 1e-9
                        // matters where the European value is close to zero.
                        EXPECT_GE(am, eu * (1.0 - 5e-3) - 1e-9) << right << S << b << v << T;
                        // Model 4's put has its own European value (carry r), so only calls compare here.
                        if (right == 'c') {
                            EXPECT_GE(CalcOptionPriceMaxBjerkBlack(right, S, X, T, r, b, v, {}, {}), eu);
                        }
                        EXPECT_GE(am, intrinsic - 1e-9) << right << S << b << v << T;
                    }
                }
            }
        }
    }
}

TEST(PricingRollGeskeWhaley, ReferenceValue) {
    // The argument order is S, X, r, v, T, D, t1, with the rate and volatility before the expiry,
    // unlike the Black-Scholes function.
    EXPECT_NEAR(CalcOptionPriceRollGeskeWhaley(80, 82, 0.06, 0.30, 0.3333, 4, 0.25), 4.386, 1e-3);
}

TEST(PricingRollGeskeWhaley, SmallDividendIsTheEuropeanOnTheAdjustedPrice) {
    // Exercise just before the dividend can pay only if D exceeds X * (1 - exp(-r * (T - t1))),
    // here 82 * (1 - exp(-0.06 * 0.0833)) = 0.41. With D = 0.3 it cannot, so what remains is the
    // European call on S less the discounted dividend, 79.704.
    const double Sx = 80 - 0.3 * std::exp(-0.06 * 0.25);
    EXPECT_EQ(CalcOptionPriceRollGeskeWhaley(80, 82, 0.06, 0.30, 0.3333, 0.3, 0.25),
              CalcOptionPriceBlackScholes('c', Sx, 82, 0.3333, 0.06, 0.06, 0.30));
    EXPECT_EQ(CalcOptionPriceRollGeskeWhaley(80, 82, 0.06, 0.30, 0.3333, 0.0, 0.0),
              CalcOptionPriceBlackScholes('c', 80, 82, 0.3333, 0.06, 0.06, 0.30));
}

TEST(PricingRollGeskeWhaley, GuardedInputsGiveTheirSoundValue) {
    struct Case {
        const char* what;
        double S, X, r, v, T, D, t1, expected;
    };
    const double r = 0.06, v = 0.3, T = 0.5;
    // A dividend due now offers a choice: exercise first, or hold a European call on S - D. For S
    // = 150 exercise gives 68, while the call on 146 is worth about 66.4. At or after expiry the
    // dividend no longer touches the option, so the full S is used.
    const Case cases[] = {
        {"dividend now", 80, 82, r, v, T, 4, 0.0, CalcOptionPriceBlackScholes('c', 76, 82, T, r, r, v)},
        {"dividend now, deep in the money", 150, 82, r, v, T, 4, 1e-7, 150.0 - 82.0},
        {"dividend at expiry", 80, 82, r, v, T, 4, T, CalcOptionPriceBlackScholes('c', 80, 82, T, r, r, v)},
        {"dividend after expiry", 80, 82, r, v, T, 4, 0.9, CalcOptionPriceBlackScholes('c', 80, 82, T, r, r, v)},
        {"dividend after expiry, deep in the money", 150, 82, 0.0, v, T, 4, 0.9,
         CalcOptionPriceBlackScholes('c', 150, 82, T, 0.0, 0.0, v)},
        {"dividend takes the price", 80, 82, r, v, T, 85, 0.25, 0.0},
        {"S = 0", 0, 82, r, v, T, 4, 0.25, 0.0},
        {"X negative", 80, -1, r, v, T, 4, 0.25, 0.0},
        {"NaN S", kNaN, 82, r, v, T, 4, 0.25, 0.0},
    };
    for (const Case& c : cases) {
        const double value = CalcOptionPriceRollGeskeWhaley(c.S, c.X, c.r, c.v, c.T, c.D, c.t1);
        EXPECT_TRUE(std::isfinite(value)) << c.what;
        EXPECT_NEAR(value, std::fmax(c.expected, 0.0), 1e-12) << c.what;
        // The row with X = -1 is priced at 0, below its S - X of 81, so the bound is left out
        // there. For the NaN price, fmax returns its other operand and the bound becomes 0.
        if (c.X > 0.0) {
            EXPECT_GE(value, std::fmax(c.S - c.X, 0.0) - 1e-12) << c.what;
        }
    }
}

TEST(PricingRollGeskeWhaley, AtLeastEuropeanOnAdjustedPrice) {
    for (double S : {60.0, 80.0, 100.0}) {
        for (double t1 : {0.05, 0.2, 0.4}) {
            const double Sx = S - 3 * std::exp(-0.06 * t1);
            const double value = CalcOptionPriceRollGeskeWhaley(S, 82, 0.06, 0.3, 0.5, 3, t1);
            // Within the bivariate approximation's accuracy.
            EXPECT_GE(value, CalcOptionPriceBlackScholes('c', Sx, 82, 0.5, 0.06, 0.06, 0.3) - 1e-4) << S << t1;
            // The bound uses the full S, not Sx, because the holder can exercise before the
            // dividend is paid.
            EXPECT_GE(value, std::fmax(S - 82, 0.0) - 1e-9) << S << t1;
        }
    }
}

// Critical prices between 2^33 and 1e10: the bisection's bracket stops one unit in the last
// place wide, above 1e-6. The search must still end, with the value the formula gives on the
// same inputs scaled down (the price is homogeneous in S, X and D).
TEST(PricingRollGeskeWhaley, CriticalPriceNearTheSearchLimitEnds) {
    struct Case {
        double S, X, r, v, T, D, t1;
    };
    // From 2^33 up to 2^34 neighbouring doubles lie 2^-19, about 1.9e-6, apart, so a search that
    // waits for a bracket of 1e-6 cannot finish by width alone.
    const Case cases[] = {
        {4946696955.4368944, 9383590432.6470509, 0.065025308059819556, 0.8397236119355227, 1.9041995649449186,
         4027104968.1680536, 0.41373806997741897},
        {4706029411.0317516, 9178537694.9876614, 0.070094559805760959, 0.66274488785100805, 0.7185938581957162,
         573483173.01004422, 0.66762199456144489},
        {9624277144.4877052, 9555276861.1312943, 0.0029347502343485695, 0.28038201775053467, 0.53132652233406874,
         1141814536.7230875, 0.083460053113336402},
        {9972676348.200901, 12520623605.254444, 0.034328242855426086, 0.16576913725217063, 1.8742533679074556,
         3020874167.8105769, 0.2172673527140947},
    };
    const double k = 1e-8;
    for (const Case& c : cases) {
        const double value = CalcOptionPriceRollGeskeWhaley(c.S, c.X, c.r, c.v, c.T, c.D, c.t1);
        // Only the money amounts are scaled; rates, volatility and times have no price unit. The
        // scaled critical prices lie between about 86 and 100, where the bracket can shrink below
        // 1e-6.
        const double scaled = CalcOptionPriceRollGeskeWhaley(c.S * k, c.X * k, c.r, c.v, c.T, c.D * k, c.t1) / k;
        EXPECT_NEAR(value / scaled, 1.0, 1e-9) << c.S << " " << c.X;
    }
}

TEST(PricingModel4, SeriesNormalKeepsItsLimits) {
    EXPECT_EQ(SeriesNormalCdf(14.0), 1.0);
    EXPECT_EQ(SeriesNormalCdf(-14.0), 0.0);
    EXPECT_EQ(SeriesNormalCdf(1e6), 1.0);
    // The grid stops at 9, well inside the cut-offs at 14, so these points test the summed series
    // itself.
    for (double x = -9.0; x <= 9.0; x += 0.25) EXPECT_NEAR(SeriesNormalCdf(x), exactCdf(x), 1e-14) << x;
}

TEST(PricingModel4, Values) {
    const std::vector<double> none;
    // Call: the larger of Bjerksund-Stensland and Black-Scholes-Merton.
    const double call = CalcOptionPriceMaxBjerkBlack('c', 42, 40, 0.75, 0.04, -0.04, 0.35, none, none);
    EXPECT_EQ(call, std::fmax(BjerkStens::BSAmericanApprox('c', 42, 40, 0.75, 0.04, -0.04, 0.35),
                              CalcOptionPriceBlackScholes('c', 42, 40, 0.75, 0.04, -0.04, 0.35)));
    EXPECT_EQ(CalcOptionPriceMaxBjerkBlack('x', 42, 40, 0.75, 0.04, -0.04, 0.35, none, none), 0.0);
    // The volatility floor.
    EXPECT_EQ(CalcOptionPriceMaxBjerkBlack('p', 42, 40, 0.75, 0.04, 0.04, 0.01, none, none),
              CalcOptionPriceMaxBjerkBlack('p', 42, 40, 0.75, 0.04, 0.04, 0.02, none, none));
    // Dividends at 0 or at or after expiry leave the put alone; one inside raises it.
    const double put = CalcOptionPriceMaxBjerkBlack('p', 100, 100, 0.5, 0.05, 0.05, 0.3, none, none);
    // The times come first and the amounts second. A time equal to 0 or to T = 0.5 counts as
    // outside, so both ends of the interval are excluded.
    EXPECT_EQ(CalcOptionPriceMaxBjerkBlack('p', 100, 100, 0.5, 0.05, 0.05, 0.3, {0.0, 0.5, 0.7}, {2, 2, 2}), put);
    EXPECT_GT(CalcOptionPriceMaxBjerkBlack('p', 100, 100, 0.5, 0.05, 0.05, 0.3, {0.25}, {2}), put);
    EXPECT_GE(put, BjerkStens::BSAmericanApprox('p', 100, 100, 0.5, 0.05, 0.05, 0.3));
}

TEST(PricingModel4, DeepPutsUseTheNormalLimits) {
    // d far beyond 10: the series alone would give a wrong European value.
    const std::vector<double> none;
    // Here d1 = (ln 5 + 0.055) / 0.1 = 16.6, past the limit of 14 at which the normal function
    // returns exactly 1. The deep put below reaches about -15.5 on the other side.
    const double deepOut = CalcOptionPriceMaxBjerkBlack('p', 100, 20, 1.0, 0.05, 0.05, 0.1, none, none);
    EXPECT_NEAR(deepOut, 0.0, 1e-12);
    const double deepIn = CalcOptionPriceMaxBjerkBlack('p', 20, 100, 1.0, 0.05, 0.05, 0.1, none, none);
    EXPECT_NEAR(deepIn, 80.0, 1e-9);  // exercised at once
}

TEST(PricingModel4, NotANumberEuropeanBecomesZero) {
    const std::vector<double> none;
    for (double T : {0.0, -1.0, kNaN}) {
        const double value = CalcOptionPriceMaxBjerkBlack('p', 100, 105, T, 0.05, 0.05, 0.3, none, none);
        EXPECT_FALSE(std::isnan(value)) << T;
    }
    // The put is 5 in the money, so the zero shows that a NaN volatility is refused outright and
    // not replaced by the intrinsic value.
    EXPECT_EQ(CalcOptionPriceMaxBjerkBlack('p', 100, 105, 0.5, 0.05, 0.05, kNaN, none, none), 0.0);
}

// The call shares work between its five phi terms; it must equal the terms taken one by one.
TEST(PricingBjerkStens, CallEqualsItsPhiTermsExactly) {
    for (double S : {60.0, 90.0, 100.0, 115.0}) {
        for (double b : {-0.08, -0.01, 0.02}) {
            for (double v : {0.05, 0.3, 0.9}) {
                for (double T : {0.05, 0.7, 3.0}) {
                    // Each b lies below r, which keeps the call off its European fallback and
                    // makes beta greater than 1, as the division by beta - 1 needs.
                    const double X = 100, r = 0.04;
                    const double v2 = v * v, sqrtT = std::sqrt(T);
                    const double beta = (0.5 - b / v2) + std::sqrt((b / v2 - 0.5) * (b / v2 - 0.5) + 2.0 * r / v2);
                    const double bInf = beta / (beta - 1.0) * X;
                    const double b0 = std::fmax(X, r / (r - b) * X);
                    const double h = -(b * T + 2.0 * v * sqrtT) * b0 / (bInf - b0);
                    const double I = b0 + (bInf - b0) * (1.0 - std::exp(h));
                    // At or above the trigger the function returns S - X without any phi term, so
                    // there is nothing to compare.
                    if (S >= I - 1e-6) continue;
                    const double alpha = (I - X) * std::pow(I, -beta);
                    const double k = 1.0 / (v * sqrtT);
                    double p[5];
                    const bool ok = BjerkStens::phi(p[0], S, T, beta, I, I, r, b, v, k) &&
                                    BjerkStens::phi(p[1], S, T, 1.0, I, I, r, b, v, k) &&
                                    BjerkStens::phi(p[2], S, T, 1.0, X, I, r, b, v, k) &&
                                    BjerkStens::phi(p[3], S, T, 0.0, I, I, r, b, v, k) &&
                                    BjerkStens::phi(p[4], S, T, 0.0, X, I, r, b, v, k);
                    // The && chain stops at the first refusal and leaves later entries of p unset,
                    // so the test must end here before they are read.
                    ASSERT_TRUE(ok);
                    const double value = alpha * std::pow(S, beta) - alpha * p[0] + p[1] - p[2] - X * p[3] + X * p[4];
                    // Equality is to the last bit, so the sum above has to keep its order of
                    // operations: regrouping floating-point terms changes the rounding.
                    EXPECT_EQ(BjerkStens::BSAmericanCallApprox(S, X, T, r, b, v), value > 0.0 ? value : 0.0)
                        << S << " " << b << " " << v << " " << T;
                }
            }
        }
    }
}

TEST(PricingBjerkStens, PhiRefusesInvalidTerms) {
    // Starts at 5 so that the zero after the first refusal proves the output is written even on
    // failure.
    double out = 5.0;
    EXPECT_FALSE(BjerkStens::phi(out, 100, 1, 1.0, kNaN, 120, 0.05, 0.0, 0.3, 1 / 0.3));
    EXPECT_EQ(out, 0.0);
    EXPECT_FALSE(BjerkStens::phi(out, 1e-7, 1, 1.0, 100, 120, 0.05, 0.0, 0.3, 1 / 0.3));
    EXPECT_FALSE(BjerkStens::phi(out, 100, 1, 1.0, 100, 120, 0.05, 0.0, 0.005, 1 / 0.005));
    EXPECT_FALSE(BjerkStens::phi(out, 100, 1, 1.0, 100, INFINITY, 0.05, 0.0, 0.3, 1 / 0.3));
    EXPECT_FALSE(BjerkStens::phi(out, 100, 1, 1.0, 100, 120, kNaN, 0.0, 0.3, 1 / 0.3));
    // (I/S)^kappa overflows.
    EXPECT_FALSE(BjerkStens::phi(out, 1e-5, 1, 2.0, 100, 1e300, 0.05, 0.0, 0.3, 1 / 0.3));
    // The same call with ordinary values succeeds, so the refusals above come from the argument
    // changed in each.
    EXPECT_TRUE(BjerkStens::phi(out, 100, 1, 1.0, 100, 120, 0.05, 0.0, 0.3, 1 / 0.3));
    EXPECT_GT(out, 0.0);
}
