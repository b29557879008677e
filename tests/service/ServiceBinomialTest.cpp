/*
 * Checks the American binomial option pricers, plain and with discrete dividends, against fixed
 * reference values, hand-built one-step trees and price bounds. Several tests rebuild the tree's
 * up, down and discount factors themselves, so tolerances such as 1e-12 pin the arithmetic too.
 * The last test covers inputs that must throw std::length_error instead of yielding a price.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "service/calc/BinomialPricers.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kNone;
}  // namespace

TEST(ServiceBinomial, AmericanPutReferenceAndConvergence) {
    const double S = 50, K = 50, r = 0.10, v = 0.40, t = 5.0 / 12.0;
    EXPECT_NEAR(option_price_put_american_binomial(S, K, r, v, t, 5), 4.4885, 5e-5);
    EXPECT_NEAR(option_price_put_american_binomial(S, K, r, v, t, 100), 4.278, 1e-3);
    // Exact equality: without dividends the dividend pricer has to give the plain pricer's number,
    // not merely a close one.
    EXPECT_EQ(option_price_put_american_discrete_dividends_binomial(S, K, r, v, t, 100, kNone, kNone),
              option_price_put_american_binomial(S, K, r, v, t, 100));
}

TEST(ServiceBinomial, OneStepTree) {
    const double S = 100, K = 95, r = 0.05, v = 0.3, t = 0.5;
    const double u = std::exp(v * std::sqrt(t)), d = 1 / u, R = std::exp(r * t);
    const double p = (R - d) / (u - d);
    // S * d * u * u is the upper price, reached from the lower one by u squared. Here u is about
    // 1.236 and p about 0.506: the lower price 80.9 pays 0, the upper 123.6 pays 28.6, and the
    // discounted mean, about 14.14, beats the 5 from immediate exercise.
    const double cont = ((1 - p) * std::fmax(S * d - K, 0) + p * std::fmax(S * d * u * u - K, 0)) * (1 / R);
    EXPECT_NEAR(option_price_call_american_binomial(S, K, r, v, t, 1), std::fmax(cont, S - K), 1e-12);
}

TEST(ServiceBinomial, DegenerateSpreadsTakeEvenProbabilities) {
    // With sigma 0, u equals d and (R - d) / (u - d) has no usable value, hence even
    // probabilities. At the rate -0.05 discounting enlarges 10 to about 10.51, so waiting wins.
    const double S = 100, K = 90, t = 1.0;
    // sigma = 0: every price is S; the larger of intrinsic and discounted continuation.
    EXPECT_NEAR(option_price_call_american_binomial(S, K, -0.05, 0.0, t, 4), 10.0 * std::exp(0.05), 1e-10);
    // At a positive rate waiting is worth only about 9.51, so exercise at 10 wins.
    EXPECT_NEAR(option_price_call_american_binomial(S, K, 0.05, 0.0, t, 4), 10.0, 1e-12);
    // Negative sigma: u - d < 0, so the even split (not |u - d|).
    const double sigma = -0.2, u = std::exp(sigma), d = 1 / u, R = std::exp(0.05);
    // Here u is about 0.819 and d about 1.221, so the S * d branch carries the payoff: half of
    // 32.14, discounted, is about 15.29.
    const double cont = 0.5 * (std::fmax(S * d - K, 0) + std::fmax(S * d * u * u - K, 0)) / R;
    EXPECT_NEAR(option_price_call_american_binomial(S, K, 0.05, sigma, t, 1), std::fmax(cont, S - K), 1e-12);
}

TEST(ServiceBinomial, ZeroStepsGiveIntrinsicValue) {
    EXPECT_EQ(option_price_call_american_binomial(110, 100, 0.05, 0.3, 0.5, 0), 10.0);
    EXPECT_EQ(option_price_put_american_binomial(110, 100, 0.05, 0.3, 0.5, 0), 0.0);
    EXPECT_EQ(option_price_put_american_binomial(90, 100, 0.05, 0.3, 0.5, 0), 10.0);
}

TEST(ServiceBinomial, DividendAtOrAfterExpiry) {
    const double S = 100, K = 100, r = 0.05, v = 0.3, t = 0.5;
    const double plainCall = option_price_call_american_binomial(S, K, r, v, t, 60);
    const double plainPut = option_price_put_american_binomial(S, K, r, v, t, 60);
    for (double when : {t - 5e-7, t, t + 0.3}) {
        EXPECT_NEAR(option_price_call_american_discrete_dividends_binomial(S, K, r, v, t, 60, {when}, {3.0}),
                    plainCall, 1e-10)
            << when;
        EXPECT_GT(option_price_put_american_discrete_dividends_binomial(S, K, r, v, t, 60, {when}, {3.0}),
                  plainPut + 1.0)
            << when;
    }
}

TEST(ServiceBinomial, LargeDividendJustBeforeExpiryIsExercisedEarly) {
    const double S = 100, K = 90, r = 0.05, v = 0.2, t = 0.5;
    const double withDividend =
        option_price_call_american_discrete_dividends_binomial(S, K, r, v, t, 100, {0.49}, {8.0});
    // Exercising now gives 10, the floor. The chance to exercise before the dividend at 0.49 keeps
    // the price above that of a share already 8 lower.
    EXPECT_GE(withDividend, S - K);
    EXPECT_LT(withDividend, option_price_call_american_binomial(S, K, r, v, t, 100));
    EXPECT_GT(withDividend, option_price_call_american_binomial(S - 8.0, K, r, v, t, 100));
}

TEST(ServiceBinomial, InvalidInputsThrowLengthError) {
    const double S = 100, K = 100, r = 0.05, v = 0.3, t = 0.5;
    struct Case {
        const char* what;
        double t;
        int steps;
        std::vector<double> times, amounts;
    };
    // Apart from the input it names, a row holds usable values, so the throw points to that input.
    // NaN compares false with zero, so a check written as t <= 0 would let it through.
    const Case cases[] = {
        {"steps -1", t, -1, {0.1}, {1.0}},
        {"steps -1000", t, -1000, {0.1}, {1.0}},
        {"steps above the bound", t, BINOMIAL_MAX_STEPS + 1, {0.1}, {1.0}},
        {"no time with a dividend", 0.0, 50, {0.1}, {1.0}},
        {"negative time with a dividend", -0.5, 50, {0.1}, {1.0}},
        {"time not a number with a dividend", kNaN, 50, {0.1}, {1.0}},
        {"negative first dividend", t, 50, {-0.2}, {1.0}},
        {"fewer amounts than times", t, 50, {0.1, 0.2}, {1.0}},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(option_price_call_american_discrete_dividends_binomial(S, K, r, v, c.t, c.steps, c.times, c.amounts),
                     std::length_error)
            << c.what;
        EXPECT_THROW(option_price_put_american_discrete_dividends_binomial(S, K, r, v, c.t, c.steps, c.times, c.amounts),
                     std::length_error)
            << c.what;
    }
    for (int steps : {-1, -7, BINOMIAL_MAX_STEPS + 1}) {
        EXPECT_THROW(option_price_call_american_binomial(S, K, r, v, t, steps), std::length_error) << steps;
        EXPECT_THROW(option_price_put_american_binomial(S, K, r, v, t, steps), std::length_error) << steps;
    }
    // Without a dividend a zero time is a plain tree: the intrinsic value.
    EXPECT_EQ(option_price_put_american_discrete_dividends_binomial(90, K, r, v, 0.0, 10, kNone, kNone), 10.0);
}
