/*
 * Prices an option by model number, derives its greeks and picks a model number from the
 * contract's traits. The greeks use the same closed forms for every model; the number matters only
 * close to expiry, where calcGreeks calls calcTheoPrice twice, at the given and at a tiny
 * volatility, and takes the difference as the time value that bounds theta. ChooseModelByRule
 * calls neither, but what it returns is a valid model argument for both. No state is kept between
 * calls.
 */
#include "CalcsLibrary/pricing/ModelDispatch.h"

#include <cmath>

#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"

namespace {

// Compared after scaling: a raw gamma of 0.0000005 becomes 0.00005 and is reported as 0.
const double kGreekFloor = 0.0001;
const double kTimeValueVolatility = 0.0001;

// Every greek but delta: tiny, not a number or infinite is 0.
double CleanGreek(double value) { return std::isfinite(value) && std::fabs(value) >= kGreekFloor ? value : 0.0; }

}  // namespace

double calcTheoPrice(bool european, int nonStandard, int model, char right, const double& S, const double& X,
                     const double& T, const double& r, const double& b, const double& sigma,
                     const std::vector<double>& amounts, const std::vector<double>& times) {
    double value = 0.0;
    switch (model) {
        case kModelBlackScholes:
            value = CalcOptionPriceBlackScholes(right, S, X, T, r, b, sigma);
            break;
        case kModelBjerkStens:
            value = BjerkStens::BSAmericanApprox(right, S, X, T, r, b, sigma);
            break;
        case kModelRollGeskeWhaley:
            // A put keeps value 0 here, so only the American floor below can raise it;
            // ChooseModelByRule returns 4 for American puts before it considers this model.
            if (right == 'c') {
                // Only the first dividend enters the price; later entries are ignored.
                const double D = amounts.empty() ? 0.0 : amounts[0];
                const double t1 = times.empty() ? 0.0 : times[0];
                value = CalcOptionPriceRollGeskeWhaley(S, X, r, sigma == 0.0 ? 1e-4 : sigma, T, D, t1);
            }
            break;
        case kModelMaxBjerkBlack:
            value = CalcOptionPriceMaxBjerkBlack(right, S, X, T, r, b, sigma, times, amounts);
            break;
        default:  // the binomial model and unknown numbers
            break;
    }
    // Roll-Geske-Whaley at a tiny volatility with a dividend just before expiry gives NaN.
    if (std::isnan(value))
        value = 0.0;
    // The binomial model arrives here with 0, so an American call with S 105 and X 100 gets 5, a
    // European one 0.
    if (!european && nonStandard != 1) {
        const double intrinsic = right == 'c' ? S - X : X - S;
        if (intrinsic > value)
            value = intrinsic;
    }
    return value > 0.0 ? value : 0.0;
}

void calcGreeks(bool european, int nonStandard, char right, const double& S, const double& r, const double& b,
                const double& T, const double& sigma, const double& X, int model, const std::vector<double>& amounts,
                const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                double& gamma) {
    const double sqrtT = std::sqrt(T);
    const double vSqrtT = sigma * sqrtT;
    const double invVSqrtT = 1.0 / vSqrtT;
    const double carry = std::exp((b - r) * T);
    double d1 = 0.0, d2 = 0.0;
    // Invalid inputs leave d1 = d2 = 0; the clean-up below removes what that cannot price.
    ComputeD1andD2ForGreeks(S, X, sqrtT, T, sigma, b, vSqrtT, invVSqrtT, d1, d2);
    const double nd1 = NDprime(d1);
    const double Nd1 = CND(d1), Nd2 = CND(d2), Nminusd1 = CND(-d1), Nminusd2 = CND(-d2);

    // The :: is needed because the output parameters hide the functions of the same names.
    double outDelta = std::fabs(::delta(right, Nd1, carry)) * 100.0;
    double outVega = ::vega(S, sqrtT, nd1, carry) * 100.0;
    double outRho = ::rho(right, X, T, r, Nd2, Nminusd2);
    double outTheta =
        ::theta(right, S, X, 1.0 / sqrtT, T, r, b, sigma, carry, nd1, Nd1, Nd2, Nminusd1, Nminusd2) * 100.0;
    double outGamma = ::gamma(nd1, S, invVSqrtT, carry) * 100.0;

    if (T < kShortDatedYears) {
        // Near expiry the closed forms blow up: no more decay than the time value left.
        double timeValue = calcTheoPrice(european, nonStandard, model, right, S, X, T, r, b, sigma, amounts, times) -
                           calcTheoPrice(european, nonStandard, model, right, S, X, T, r, b, kTimeValueVolatility,
                                         amounts, times);
        // The negated test also turns NaN into 0.
        if (!(timeValue > 0.0))
            timeValue = 0.0;
        timeValue *= 100.0;
        // A theta of -30 with 0.12 of time value, 12 after scaling, becomes -12; copysign keeps
        // the direction of decay.
        if (std::fabs(outTheta) > timeValue)
            outTheta = std::copysign(timeValue, outTheta);
        // Gamma may not carry delta past 100: with delta 97, a gamma of 8 becomes 3. A delta above
        // 100 makes this negative, which the next test sets to 0.
        if (100.0 - outDelta < outGamma)
            outGamma = 100.0 - outDelta;
        if (!(outGamma > 0.0))
            outGamma = 0.0;
    }

    // NaN fails the comparison and becomes 0, while an infinite delta ends at 100, unlike in
    // CleanGreek.
    if (!(outDelta >= kGreekFloor))
        outDelta = 0.0;
    else if (outDelta > 100.0)
        outDelta = 100.0;
    vega = CleanGreek(outVega);
    rho = CleanGreek(outRho);
    gamma = CleanGreek(outGamma);
    theta = outTheta > 0.0 ? 0.0 : CleanGreek(outTheta);
    delta = outDelta;
}

int ChooseModelByRule(bool european, char right, int nonStandard, double carry, double rate,
                      int futureDividendCount, double firstScheduledAmount) {
    if (european)
        return kModelBlackScholes;
    // Tested before the non-standard flag, so a non-standard American put also gets 4.
    if (right == 'p')
        return kModelMaxBjerkBlack;
    if (nonStandard != 0)
        return std::fabs(carry - rate) < 1e-6 ? kModelBlackScholes : kModelBjerkStens;
    // Both conditions matter: one future dividend with a scheduled amount of 0 falls through to 2.
    if (futureDividendCount == 1 && firstScheduledAmount > 1e-6)
        return kModelRollGeskeWhaley;
    return kModelBjerkStens;
}
