// The pure steps of a revaluation: theoretical value, greeks, the model and carry rules and the
// probability of finishing in the money.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CalcsLibrary/engine/OptionValuation.h"
#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "CalcsLibrary/pricing/ProbabilityInTheMoney.h"
#include "tests/library/ReferenceFormulas.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Passed for both the amounts and the times, this stands for an option with no dividends ahead.
const std::vector<double> kNone;

// One call of calcTheoPrice and the value it must return. The entries of amounts and times belong
// together by index, and two empty lists mean no dividends.
struct TheoRow {
    const char* name;
    int model;
    bool european;
    int nonStandard;
    char right;
    double S, X, T, r, b, sigma;
    std::vector<double> amounts, times;
    double expected;
};

// The row leads with the model, while calcTheoPrice wants the style and the non-standard flag
// before it. Keeping the reordering here lets the table stay readable.
double theo(const TheoRow& row) {
    return calcTheoPrice(row.european, row.nonStandard, row.model, row.right, row.S, row.X, row.T, row.r, row.b,
                         row.sigma, row.amounts, row.times);
}

}  // namespace

// The expected values come from calling the pricing functions directly, so this test pins the
// choice of function, the arguments handed over, the intrinsic floor and the handling of NaN. It
// does not check the formulas themselves. For the floor, an American put at 80 struck at 100 must
// come out as 20 exactly, whatever the model says below that.
TEST(OptionValuationTheoPrice, EveryModelRow) {
    const double bsCall = CalcOptionPriceBlackScholes('c', 100, 100, 0.5, 0.05, 0.05, 0.2);
    const double bjCall = BjerkStens::BSAmericanApprox('c', 100, 100, 0.5, 0.05, -0.02, 0.3);
    const double bjPut = BjerkStens::BSAmericanApprox('p', 100, 100, 0.5, 0.05, 0.02, 0.3);
    // The arguments here run spot, strike, rate, volatility, expiry, dividend amount, dividend
    // time. Rate and volatility stand before the expiry, unlike in the two functions called above.
    const double rgw = CalcOptionPriceRollGeskeWhaley(100, 100, 0.05, 0.25, 0.5, 2.0, 0.25);
    // The same option at volatility 1e-4, which is what a volatility of 0 must be priced at.
    const double rgwTinyVol = CalcOptionPriceRollGeskeWhaley(100, 100, 0.05, 1e-4, 0.5, 2.0, 0.25);
    // An empty schedule must price like a dividend of 0 at time 0.
    const double rgwNoDividend = CalcOptionPriceRollGeskeWhaley(100, 100, 0.05, 0.25, 0.5, 0.0, 0.0);
    // This function takes the times before the amounts. The matching row lists {1.0} and then
    // {0.25}, because calcTheoPrice takes the amounts first.
    const double model4 = CalcOptionPriceMaxBjerkBlack('p', 100, 105, 0.5, 0.05, 0.05, 0.3, {0.25}, {1.0});
    // Roll-Geske-Whaley returns NaN for a dividend a hair before expiry at this volatility.
    const double nanT1 = 0.0099999999999999707;
    // The two NaN rows below mean something only while this input really gives NaN. With a spot of
    // 106 and a strike of 100, the American row then falls back to 6 and the European one, which
    // has no floor, to 0.
    ASSERT_TRUE(std::isnan(CalcOptionPriceRollGeskeWhaley(106, 100, 0.05, 1e-4, 0.01, 5.0, nanT1)));

    const std::vector<TheoRow> rows = {
        {"model 0 European call", 0, true, 0, 'c', 100, 100, 0.5, 0.05, 0.05, 0.2, {}, {}, bsCall},
        {"model 0 American put floored", 0, false, 0, 'p', 80, 100, 0.5, 0.05, 0.05, 0.01, {}, {}, 20.0},
        {"model 2 American call", 2, false, 0, 'c', 100, 100, 0.5, 0.05, -0.02, 0.3, {}, {}, bjCall},
        {"model 2 American put", 2, false, 0, 'p', 100, 100, 0.5, 0.05, 0.02, 0.3, {}, {}, bjPut},
        {"model 3 call, first dividend", 3, false, 0, 'c', 100, 100, 0.5, 0.05, 0.05, 0.25, {2.0, 9.0}, {0.25, 0.4},
         rgw},
        {"model 3 call, volatility 0 priced at 1e-4", 3, true, 0, 'c', 100, 100, 0.5, 0.05, 0.05, 0.0, {2.0}, {0.25},
         rgwTinyVol},
        {"model 3 call, empty schedule", 3, false, 0, 'c', 100, 100, 0.5, 0.05, 0.05, 0.25, {}, {}, rgwNoDividend},
        {"model 3 put is its intrinsic value", 3, false, 0, 'p', 90, 100, 0.5, 0.05, 0.05, 0.25, {}, {}, 10.0},
        {"model 3 put out of the money is 0", 3, false, 0, 'p', 110, 100, 0.5, 0.05, 0.05, 0.25, {}, {}, 0.0},
        {"model 3 NaN counts as 0, then the floor", 3, false, 0, 'c', 106, 100, 0.01, 0.05, 0.05, 1e-4, {5.0},
         {nanT1}, 6.0},
        {"model 3 NaN European is 0", 3, true, 0, 'c', 106, 100, 0.01, 0.05, 0.05, 1e-4, {5.0}, {nanT1}, 0.0},
        {"model 4 put", 4, false, 0, 'p', 100, 105, 0.5, 0.05, 0.05, 0.3, {1.0}, {0.25}, model4},
        {"model 1 American deep call is intrinsic", 1, false, 0, 'c', 150, 100, 0.5, 0.05, 0.05, 0.2, {}, {}, 50.0},
        {"model 1 European is 0", 1, true, 0, 'c', 150, 100, 0.5, 0.05, 0.05, 0.2, {}, {}, 0.0},
        {"unknown model 7 American is intrinsic", 7, false, 0, 'p', 90, 100, 0.5, 0.05, 0.05, 0.2, {}, {}, 10.0},
        {"non-standard flag 1 skips the floor", 3, false, 1, 'p', 90, 100, 0.5, 0.05, 0.05, 0.25, {}, {}, 0.0},
        {"non-standard flag 2 keeps the floor", 3, false, 2, 'p', 90, 100, 0.5, 0.05, 0.05, 0.25, {}, {}, 10.0},
        {"an upper-case right floors as a put", 1, false, 0, 'C', 90, 100, 0.5, 0.05, 0.05, 0.2, {}, {}, 10.0},
    };
    // The row name is printed on failure, since all rows share this one line.
    for (const auto& row : rows) EXPECT_DOUBLE_EQ(theo(row), row.expected) << row.name;
}

TEST(OptionValuationTheoPrice, ServiceSelfTestIsAtLeastIntrinsic) {
    // Spot 5 and strike 4 give an intrinsic value of 1, the lower bound checked first. The second
    // check fixes the value fully, as the larger of the model 2 price and that 1.
    const double value = calcTheoPrice(false, 0, 2, 'c', 5.0, 4.0, 0.05, 0.1, 0.1, 0.5, kNone, kNone);
    EXPECT_GE(value, 1.0);
    EXPECT_DOUBLE_EQ(value, std::fmax(BjerkStens::BSAmericanApprox('c', 5.0, 4.0, 0.05, 0.1, 0.1, 0.5), 1.0));
}

TEST(OptionValuationTheoPrice, NeverNegativeNorNaN) {
    // None of the first three spots has a usable logarithm of spot over strike, so they probe the
    // guards around the closed forms. The spot of 100 is the ordinary case beside them.
    for (double S : {kNaN, -5.0, 0.0, 100.0})
        for (int model : {0, 2, 3, 4}) {
            const double v = calcTheoPrice(false, 0, model, 'c', S, 100.0, 0.5, 0.05, 0.05, 0.2, kNone, kNone);
            // A NaN would fail the next check as well, since no comparison with NaN holds. Testing
            // it separately tells a NaN from a negative value.
            EXPECT_FALSE(std::isnan(v)) << S << " " << model;
            EXPECT_GE(v, 0.0) << S << " " << model;
        }
}

TEST(OptionValuationGreeks, AtTheMoneyEuropeanCallAndPut) {
    double vega, theta, rho, delta, gamma;
    // The order differs from calcTheoPrice: rate and carry come before the expiry, the strike
    // follows the volatility, and the model comes after the strike. The five results are written
    // to the trailing references, vega first.
    calcGreeks(true, 0, 'c', 100.0, 0.05, 0.05, 0.5, 0.2, 100.0, 0, kNone, kNone, vega, theta, rho, delta, gamma);
    // At the money with b = r: d1 = (r + sigma^2/2) T / (sigma sqrt(T)); the normal from erfc.
    const double d1 = (0.05 + 0.02) * 0.5 / (0.2 * std::sqrt(0.5));
    EXPECT_NEAR(delta, 59.77, 0.01);
    EXPECT_NEAR(delta, reference::NormalCdf(d1) * 100.0, 1e-12);
    EXPECT_LT(theta, 0.0);
    EXPECT_NEAR(vega, 100.0 * std::sqrt(0.5) * reference::NormalDensity(d1), 1e-9);  // per unit of volatility
    EXPECT_NEAR(gamma, reference::NormalDensity(d1) / (100.0 * 0.2 * std::sqrt(0.5)) * 100.0, 1e-12);
    // Here 0.025 is the rate times the half year, and the argument of the normal is d2. Rho is not
    // scaled by 100, unlike delta and gamma.
    EXPECT_NEAR(rho, 100.0 * 0.5 * std::exp(-0.025) * reference::NormalCdf(d1 - 0.2 * std::sqrt(0.5)), 1e-9);

    double pVega, pTheta, pRho, pDelta, pGamma;
    calcGreeks(true, 0, 'p', 100.0, 0.05, 0.05, 0.5, 0.2, 100.0, 0, kNone, kNone, pVega, pTheta, pRho, pDelta,
               pGamma);
    // With b = r the carry factor is 1, so the call and put deltas are N(d1) and N(-d1) times 100
    // and add up to 100.
    EXPECT_NEAR(pDelta, 100.0 - delta, 1e-9);  // magnitude, not sign
    EXPECT_DOUBLE_EQ(pVega, vega);
    EXPECT_DOUBLE_EQ(pGamma, gamma);
    EXPECT_LT(pRho, 0.0);
}

// Close to expiry the closed forms promise more than can happen: a daily decay larger than the
// time value left, or a delta moving past 100. The reported theta and gamma must stay within those
// two bounds.
TEST(OptionValuationGreeks, ShortDatedBoundsByTimeValue) {
    struct Row {
        char right;
        double S, T, sigma;
    };
    // Hours to a day before expiry, at, in and out of the money, calm and wild.
    const std::vector<Row> rows = {
        {'c', 100.0, 0.1 / 365, 0.2},  {'c', 100.0, 1.0 / 365, 0.8}, {'p', 100.0, 0.05 / 365, 0.5},
        {'c', 103.0, 0.5 / 365, 0.05}, {'p', 97.0, 2.0 / 365, 0.05}, {'c', 99.5, 0.01 / 365, 0.3},
        {'p', 100.2, 2.9 / 365, 0.9},
    };
    int thetaBound = 0, gammaBound = 0;
    for (const auto& row : rows) {
        for (int model : {0, 2, 4}) {
            // Model 0 is tested with European options and models 2 and 4 with American ones. The
            // flag must be the same in the greeks and in both prices below.
            const bool european = model == 0;
            double vega, theta, rho, delta, gamma;
            calcGreeks(european, 0, row.right, row.S, 0.05, 0.05, row.T, row.sigma, 100.0, model, kNone, kNone, vega,
                       theta, rho, delta, gamma);
            // Time value is the price less the price of the same option at almost no volatility,
            // both from the same model.
            double timeValue =
                calcTheoPrice(european, 0, model, row.right, row.S, 100.0, row.T, 0.05, 0.05, row.sigma, kNone,
                              kNone) -
                calcTheoPrice(european, 0, model, row.right, row.S, 100.0, row.T, 0.05, 0.05, 1e-4, kNone, kNone);
            // The factor 100 brings the price difference to the units of theta.
            timeValue = std::fmax(timeValue, 0.0) * 100.0;
            EXPECT_LE(std::fabs(theta), timeValue + 1e-12) << row.S << " " << row.T << " " << model;
            EXPECT_LE(gamma, 100.0 - delta + 1e-12) << row.S << " " << row.T << " " << model;
            EXPECT_GE(gamma, 0.0);
            // The closed forms alone break the bounds in at least some rows.
            const reference::Greeks raw = reference::BlackScholesGreeks(row.right, row.S, 100.0, row.T, 0.05, 0.05,
                                                                        row.sigma);
            // Each comparison adds 0 or 1. In the first row, with a tenth of a day left, the raw
            // theta is about 66 against a time value of about 13, and the raw gamma is about 120
            // against 100 - 50.2. The counts prove that the bounds had work to do, as the checks
            // above would otherwise pass without them.
            thetaBound += std::fabs(raw.theta) > timeValue;
            gammaBound += raw.gamma > 100.0 - delta;
        }
    }
    EXPECT_GT(thetaBound, 0);
    EXPECT_GT(gammaBound, 0);
}

TEST(OptionValuationGreeks, CleanUp) {
    struct Row {
        const char* name;
        char right;
        double S, r, b, T, sigma;
        // Each flag says whether that greek must be exactly 0; false demands a nonzero value, so a
        // clean-up that wipes too much fails as well.
        bool zeroDelta, zeroVega, zeroTheta, zeroRho, zeroGamma;
    };
    const std::vector<Row> rows = {
        // Far out of the money: every greek below 0.0001.
        {"deep out of the money call", 'c', 20.0, 0.05, 0.05, 0.1, 0.1, true, true, true, true, true},
        // Deep in the money European put with a high rate gains with time: theta > 0 is 0.
        {"positive theta", 'p', 20.0, 0.2, 0.2, 1.0, 0.1, false, true, true, false, true},
        {"NaN rate", 'c', 100.0, kNaN, 0.05, 0.5, 0.2, true, true, true, true, true},
        // No volatility: the closed-form gamma is infinite.
        {"zero volatility", 'c', 100.0, 0.05, 0.05, 0.5, 0.0, false, false, false, false, true},
    };
    for (const auto& row : rows) {
        double vega, theta, rho, delta, gamma;
        calcGreeks(true, 0, row.right, row.S, row.r, row.b, row.T, row.sigma, 100.0, 0, kNone, kNone, vega, theta,
                   rho, delta, gamma);
        for (double g : {vega, theta, rho, delta, gamma}) {
            EXPECT_TRUE(std::isfinite(g)) << row.name;
            // A greek is either exactly 0 or at least 0.0001 in size; nothing in between may be
            // reported.
            EXPECT_TRUE(g == 0.0 || std::fabs(g) >= 0.0001) << row.name;
        }
        EXPECT_LE(theta, 0.0) << row.name;
        EXPECT_GE(delta, 0.0) << row.name;
        EXPECT_LE(delta, 100.0) << row.name;
        EXPECT_EQ(delta == 0.0, row.zeroDelta) << row.name << " delta " << delta;
        EXPECT_EQ(vega == 0.0, row.zeroVega) << row.name << " vega " << vega;
        EXPECT_EQ(theta == 0.0, row.zeroTheta) << row.name << " theta " << theta;
        EXPECT_EQ(rho == 0.0, row.zeroRho) << row.name << " rho " << rho;
        EXPECT_EQ(gamma == 0.0, row.zeroGamma) << row.name << " gamma " << gamma;
    }
}

// The rows fix the precedence of the rules. European style wins over the non-standard flag, and an
// American put takes model 4 before that flag is looked at. For non-standard calls, carry against
// rate decides: 0.05 and 0.0500005 count as equal. Otherwise a single dividend of real size
// selects model 3, and a count of -1 or an amount of 1e-7 falls through to model 2.
TEST(OptionValuationRules, ModelChoice) {
    struct Row {
        const char* name;
        bool european;
        char right;
        int nonStandard;
        double carry, rate;
        int dividends;
        double firstAmount;
        int model;
    };
    const std::vector<Row> rows = {
        {"European call", true, 'c', 0, 0.01, 0.05, 1, 2.0, 0},
        {"European put", true, 'p', 1, 0.01, 0.05, 0, 0.0, 0},
        {"American put", false, 'p', 0, 0.05, 0.05, 1, 2.0, 4},
        {"American put, non-standard", false, 'p', 1, 0.05, 0.05, 0, 0.0, 4},
        {"non-standard, equal carry", false, 'c', 1, 0.05, 0.0500005, 1, 2.0, 0},
        {"non-standard, different carry", false, 'c', 2, 0.03, 0.05, 0, 0.0, 2},
        {"one future dividend", false, 'c', 0, 0.05, 0.05, 1, 0.5, 3},
        {"one future dividend, tiny amount", false, 'c', 0, 0.05, 0.05, 1, 1e-7, 2},
        {"two future dividends", false, 'c', 0, 0.05, 0.05, 2, 0.5, 2},
        {"no dividends loaded yet", false, 'c', 0, 0.05, 0.05, -1, 0.0, 2},
        {"otherwise", false, 'c', 0, 0.02, 0.05, 0, 0.0, 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ChooseModelByRule(row.european, row.right, row.nonStandard, row.carry, row.rate, row.dividends,
                                    row.firstAmount),
                  row.model)
            << row.name;
}

// An American option takes the smaller of b0 and r, but a b0 that is not finite gives r. Minus
// infinity shows that this test has to come before the minimum. A European option keeps b0, even
// above the rate, when the user set the rates and b0 is a number.
TEST(OptionValuationRules, Carry) {
    struct Row {
        const char* name;
        bool european, userRates;
        double b0, r, b;
    };
    const std::vector<Row> rows = {
        {"American below the rate keeps b0", false, false, 0.02, 0.05, 0.02},
        {"American above the rate takes r", false, false, 0.08, 0.05, 0.05},
        {"American negative b0", false, true, -0.03, 0.05, -0.03},
        {"American NaN", false, false, kNaN, 0.05, 0.05},
        {"American infinite", false, false, -kInf, 0.05, 0.05},
        {"European without user rates takes r", true, false, 0.02, 0.05, 0.05},
        {"European with user rates keeps b0", true, true, 0.08, 0.05, 0.08},
        {"European with user rates, NaN", true, true, kNaN, 0.05, 0.05},
    };
    for (const auto& row : rows) EXPECT_EQ(ChooseCarryByRule(row.european, row.userRates, row.b0, row.r), row.b) << row.name;
}

TEST(OptionValuationProbability, AbramowitzStegunNormal) {
    EXPECT_EQ(ProbabilityNormalCdf(0.0), 0.5);
    // The step of 0.125 is exact in binary, so the loop lands on 0 and on both ends without drift.
    for (double z = -8.0; z <= 8.0; z += 0.125) {
        EXPECT_NEAR(ProbabilityNormalCdf(z), 0.5 * std::erfc(-z / std::sqrt(2.0)), 7.5e-8) << z;
        // The symmetry is held far tighter than the accuracy, so an error on one side must be
        // cancelled on the other.
        EXPECT_NEAR(ProbabilityNormalCdf(z) + ProbabilityNormalCdf(-z), 1.0, 1e-15) << z;
    }
    // No cut-off at 6, unlike the bivariate normal's helper.
    EXPECT_LT(ProbabilityNormalCdf(6.5), 1.0);
    EXPECT_GT(ProbabilityNormalCdf(-6.5), 0.0);
}

TEST(OptionValuationProbability, InTheMoneyAndLimits) {
    // Ten days and half a session left at 30 % volatility; the reference takes its normal from
    // erfc, within 7.5e-8 of the library's polynomial, so 1e-5 in percent.
    const double days = 10.0, remaining = 0.5;
    EXPECT_NEAR(ProbabilityInTheMoney('c', 100, 105, 0.05, 0.3, days, remaining),
                reference::ProbabilityInTheMoney('c', 100, 105, 0.05, 0.3, days, remaining), 1e-5);
    EXPECT_NEAR(ProbabilityInTheMoney('p', 100, 105, 0.05, 0.3, days, remaining),
                reference::ProbabilityInTheMoney('p', 100, 105, 0.05, 0.3, days, remaining), 1e-5);

    struct Row {
        const char* name;
        char right;
        double S, sigma, days, remaining, expected;
    };
    // With no time left or no usable volatility, the spread is no divisor, and the spot against
    // the strike of 100 decides between 0 and 100. Days and session are added: -1 day plus a full
    // session is 0 and already counts as expired. A put exactly at the strike gives 0.
    const std::vector<Row> limits = {
        {"expired call in the money", 'c', 110, 0.3, -2.0, 0.5, 100.0},
        {"expired call out of the money", 'c', 90, 0.3, -2.0, 0.5, 0.0},
        {"expired put in the money", 'p', 90, 0.3, -1.0, 1.0, 100.0},
        {"expired put at the money", 'p', 100, 0.3, -1.0, 0.0, 0.0},
        {"no volatility, call in the money", 'c', 110, 0.0, 5.0, 0.5, 100.0},
        {"no volatility, put out of the money", 'p', 110, 0.0, 5.0, 0.5, 0.0},
        {"negative volatility", 'p', 90, -0.2, 5.0, 0.5, 100.0},
        {"NaN volatility", 'c', 110, kNaN, 5.0, 0.5, 100.0},
    };
    for (const auto& row : limits)
        EXPECT_EQ(ProbabilityInTheMoney(row.right, row.S, 100.0, 0.05, row.sigma, row.days, row.remaining),
                  row.expected)
            << row.name;
}
