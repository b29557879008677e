#include "CalcsLibrary/pricing/ImpliedVolatility.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BinomialTree.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"
#include "common/Logging.h"

namespace {

const double kSigmaLower = 0.02;
const double kSigmaUpper = 2.02;
const double kBracketStep = 2.0;
const int kMaxBrackets = 20;
const double kPriceTolerance = 1e-4;
const double kWidthTolerance = 1e-4;
const double kStartMargin = 1e-6;
const double kDegenerate = 1e-6;
const int kMaxIterations = 30;

// The model value at one volatility, with the inputs fixed for the whole solve.
class ModelValue {
public:
    ModelValue(char right, const std::vector<double>& amounts, const std::vector<double>& times, double S, double X,
               double T, double r, double b, int model, int steps)
        : m_right(right), m_amounts(amounts), m_times(times), m_S(S), m_X(X), m_T(T), m_r(r), m_b(b),
          m_model(model), m_steps(steps) {
        if (m_model == 3 && m_right == 'c') {
            m_rgwS = S;
            if (!amounts.empty()) {
                m_rgwD = amounts[0];
                m_rgwT1 = times[0];
            }
            // Only the first dividend enters the formula; the later ones leave the price now.
            for (std::size_t i = 1; i < amounts.size(); ++i) m_rgwS -= amounts[i] * std::exp(-r * times[i]);
        }
    }

    double operator()(double sigma) const {
        switch (m_model) {
            case 1:
                if (m_amounts.size() > 2)
                    return CalcOptionPriceBinomialContinuousYield(m_right, m_S, m_X, m_T, m_r, m_b, sigma, m_steps);
                return CalcOptionPriceBinomial(m_right, m_S, m_X, m_T, m_r, sigma, m_steps, m_amounts, m_times);
            case 2:
                return BjerkStens::BSAmericanApprox(m_right, m_S, m_X, m_T, m_r, m_b, sigma);
            case 3:
                if (m_right == 'c') return CalcOptionPriceRollGeskeWhaley(m_rgwS, m_X, m_r, sigma, m_T, m_rgwD, m_rgwT1);
                return CalcOptionPriceBlackScholes(m_right, m_S, m_X, m_T, m_r, m_b, sigma);
            case 4:
                return CalcOptionPriceMaxBjerkBlack(m_right, m_S, m_X, m_T, m_r, m_b, sigma, m_times, m_amounts);
            default:
                return CalcOptionPriceBlackScholes(m_right, m_S, m_X, m_T, m_r, m_b, sigma);
        }
    }

private:
    char m_right;
    const std::vector<double>& m_amounts;
    const std::vector<double>& m_times;
    double m_S, m_X, m_T, m_r, m_b;
    int m_model;
    int m_steps;
    double m_rgwS = 0.0, m_rgwD = 0.0, m_rgwT1 = 0.0;
};

// The models that read both dividend vectors at the same index.
bool readsSchedule(int model, char right, std::size_t amounts) {
    return (model == 1 && amounts <= 2) || (model == 3 && right == 'c');
}

void traceBracket(const char* what, char right, double price, double vLower, double vUpper, double lower,
                  double upper, double S, double X, double T) {
    char line[4096];  // room for every field at %0.4lf, even near the largest double
    std::snprintf(line, sizeof line,
                  "CalcIV: %s type(%c) price(%0.4lf) optionValueLower(%0.4lf) optionValueUpper(%0.4lf) "
                  "sigmaLower(%0.6lf) sigmaUpper(%0.6lf) S(%0.4lf) X(%0.4lf) T(%0.4lf) \n",
                  what, right, price, vLower, vUpper, lower, upper, S, X, T);
    Logging::writeUntagged(line);
}

void traceSolve(bool success, char right, int iterCount, double iv, double price, double guess, double S, double X,
                double T) {
    char line[4096];  // room for every field at %0.4lf, even near the largest double
    std::snprintf(line, sizeof line,
                  "CalcIV: success(%s) type(%c) iterCount(%d) iv(%0.6lf) price(%0.4lf) optionValueGuess(%0.4lf) "
                  "S(%0.4lf) X(%0.4lf) T(%0.4lf) \n",
                  success ? "true" : "false", right, iterCount, iv, price, guess, S, X, T);
    Logging::writeUntagged(line);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, CalcIVResultType result) {
    switch (result) {
        case eCalcIVSuccess: return os << "eCalcIVSuccess";
        case eCalcIVInvalidInput: return os << "eCalcIVInvalidInput";
        case eCalcIVBidUnderwater: return os << "eCalcIVBidUnderwater";
        case eCalcIVFailedToBracket: return os << "eCalcIVFailedToBracket";
        case eCalcIVFailedBinarySearch: return os << "eCalcIVFailedBinarySearch";
        case eNumCalcIVResults: return os << "eNumCalcIVResults";
    }
    return os << "UNKNOWN";
}

CalcIVResultType GlobalCalcIV(double& iv, char right, const std::vector<double>& amounts,
                              const std::vector<double>& times, double S, double X, double T, double r, double b,
                              double price, int model, double startVol, int steps, bool debug) try {
    iv = 0.0;
    if (!(S > 0.0) || !(X > 0.0) || std::isnan(T)) return eCalcIVInvalidInput;
    if (T < 1e-6) return eCalcIVSuccess;
    // The tree needs steps, and the schedule is read index by index.
    if (model == 1 && steps <= 0) return eCalcIVInvalidInput;
    if (readsSchedule(model, right, amounts.size()) && amounts.size() != times.size()) return eCalcIVInvalidInput;

    const ModelValue V(right, amounts, times, S, X, T, r, b, model, steps);

    double lower = kSigmaLower;
    double upper = kSigmaUpper;
    double vLower = V(lower);
    double vUpper = V(upper);
    bool bracketed = false;
    for (int pass = 0; pass < kMaxBrackets; ++pass) {
        if (std::fabs(price - vLower) < kPriceTolerance) {
            iv = lower > 0.01 ? lower : 0.0;
            if (debug) traceBracket("(presolved to sigmaLower)", right, price, vLower, vUpper, lower, upper, S, X, T);
            return eCalcIVSuccess;
        }
        if (std::fabs(price - vUpper) < kPriceTolerance) {
            iv = upper;
            if (debug) traceBracket("(presolved to sigmaUpper)", right, price, vLower, vUpper, lower, upper, S, X, T);
            return eCalcIVSuccess;
        }
        if (pass == 0 && price < vLower) {
            iv = 0.0;
            if (model == 2) {
                if (debug)
                    traceBracket("model BJ eCalcIVFailedToBracket", right, price, vLower, vUpper, lower, upper, S, X, T);
                return eCalcIVFailedToBracket;
            }
            if (debug) traceBracket("eCalcIVBidUnderwater", right, price, vLower, vUpper, lower, upper, S, X, T);
            return eCalcIVBidUnderwater;
        }
        if ((price - vUpper) * (price - vLower) < 0.0) {
            bracketed = true;
            break;
        }
        // Widening reuses the upper value: for the trees each value is a whole tree.
        if (pass + 1 < kMaxBrackets) {
            lower = upper;
            vLower = vUpper;
            upper = upper + kBracketStep;
            vUpper = V(upper);
        }
    }
    if (!bracketed) {
        iv = 0.0;
        if (debug)
            traceBracket("eCalcIVFailedToBracket", right, price, vLower, vUpper, upper, upper + kBracketStep, S, X, T);
        return eCalcIVFailedToBracket;
    }

    double s = (startVol > lower + kStartMargin && startVol < upper - kStartMargin)
                   ? startVol
                   : lower + (price - vLower) * (upper - lower) / (vUpper - vLower);

    double a = lower, fa = vLower;
    double bb = upper, fb = vUpper;
    double c = bb, d = 0.0;
    bool bisected = true;
    double fs = 0.0;
    for (int iter = 0; iter < kMaxIterations; ++iter) {
        if (s < a || s > (3.0 * bb + a) / 4.0 || (bisected && std::fabs(s - a) >= std::fabs(a - c) / 2.0) ||
            (!bisected && std::fabs(c - d) < kWidthTolerance) ||
            (!bisected && std::fabs(s - a) >= std::fabs(c - d) / 2.0)) {
            s = a + (bb - a) / 2.0;
            bisected = true;
        } else {
            bisected = false;
        }
        fs = V(s);
        if (bb - a < kWidthTolerance || std::fabs(price - fs) < kPriceTolerance) {
            iv = s;
            if (debug) traceSolve(true, right, iter + 1, iv, price, fs, S, X, T);
            return eCalcIVSuccess;
        }
        const double a0 = a, fa0 = fa;
        if (fs > price) {
            bb = s;
            fb = fs;
        } else {
            a = s;
            fa = fs;
        }
        double next;
        if (std::fabs(fb - fa0) < kDegenerate || std::fabs(fa - fa0) < kDegenerate) {
            next = a + (price - fa) * (bb - a) / (fb - fa);
        } else {
            const double ga = fa - price, gb = fb - price, g0 = fa0 - price;
            next = a * gb * g0 / ((ga - gb) * (ga - g0)) + bb * ga * g0 / ((gb - ga) * (gb - g0)) +
                   a0 * ga * gb / ((g0 - ga) * (g0 - gb));
        }
        d = c;
        c = a0;
        s = next;
    }
    iv = 0.0;
    if (debug) traceSolve(false, right, kMaxIterations + 1, 0.0, price, fs, S, X, T);
    return eCalcIVFailedBinarySearch;
} catch (const std::exception&) {
    // A tree refuses a schedule it cannot split (a dividend before now, times out of order) or
    // cannot allocate its steps: the result code tells it, nothing escapes.
    iv = 0.0;
    return eCalcIVInvalidInput;
}
