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

// The trace lines of one solve, written only when the caller asks for them.
class Trace {
public:
    Trace(bool on, char right, double S, double X, double T) : m_on(on), m_right(right), m_S(S), m_X(X), m_T(T) {}

    void BracketLine(const char* what, double price, double vLower, double vUpper, double lower, double upper) const {
        if (!m_on)
            return;
        char line[4096];  // room for every field at %0.4lf, even near the largest double
        std::snprintf(line, sizeof line,
                      "CalcIV: %s type(%c) price(%0.4lf) optionValueLower(%0.4lf) optionValueUpper(%0.4lf) "
                      "sigmaLower(%0.6lf) sigmaUpper(%0.6lf) S(%0.4lf) X(%0.4lf) T(%0.4lf) \n",
                      what, m_right, price, vLower, vUpper, lower, upper, m_S, m_X, m_T);
        Logging::writeUntagged(line);
    }

    void SolveLine(bool success, int iterCount, double iv, double price, double guess) const {
        if (!m_on)
            return;
        char line[4096];  // room for every field at %0.4lf, even near the largest double
        std::snprintf(line, sizeof line,
                      "CalcIV: success(%s) type(%c) iterCount(%d) iv(%0.6lf) price(%0.4lf) optionValueGuess(%0.4lf) "
                      "S(%0.4lf) X(%0.4lf) T(%0.4lf) \n",
                      success ? "true" : "false", m_right, iterCount, iv, price, guess, m_S, m_X, m_T);
        Logging::writeUntagged(line);
    }

private:
    bool m_on;
    char m_right;
    double m_S, m_X, m_T;
};

// Two volatilities and the model values at them.
struct Bracket {
    double lower = kSigmaLower, upper = kSigmaUpper;
    double vLower = 0.0, vUpper = 0.0;
};

// The bracket search: from [0.02, 2.02], widened by 2.0 at most 20 times, until the price lies
// between the model values at the two ends. True with the bracket; false with the result (and
// iv) that ends the solve: presolved at an end, below the value at 0.02, or no bracket found.
bool SearchBracket(const ModelValue& V, int model, double price, const Trace& trace, Bracket& br, double& iv,
                   CalcIVResultType& result) {
    br.vLower = V(br.lower);
    br.vUpper = V(br.upper);
    for (int pass = 0; pass < kMaxBrackets; ++pass) {
        if (std::fabs(price - br.vLower) < kPriceTolerance) {
            iv = br.lower > 0.01 ? br.lower : 0.0;
            trace.BracketLine("(presolved to sigmaLower)", price, br.vLower, br.vUpper, br.lower, br.upper);
            result = eCalcIVSuccess;
            return false;
        }
        if (std::fabs(price - br.vUpper) < kPriceTolerance) {
            iv = br.upper;
            trace.BracketLine("(presolved to sigmaUpper)", price, br.vLower, br.vUpper, br.lower, br.upper);
            result = eCalcIVSuccess;
            return false;
        }
        if (pass == 0 && price < br.vLower) {
            iv = 0.0;
            const bool bjerkStens = model == 2;
            trace.BracketLine(bjerkStens ? "model BJ eCalcIVFailedToBracket" : "eCalcIVBidUnderwater", price, br.vLower,
                          br.vUpper, br.lower, br.upper);
            result = bjerkStens ? eCalcIVFailedToBracket : eCalcIVBidUnderwater;
            return false;
        }
        if ((price - br.vUpper) * (price - br.vLower) < 0.0)
            return true;
        // Widening reuses the upper value: for the trees each value is a whole tree.
        if (pass + 1 < kMaxBrackets) {
            br.lower = br.upper;
            br.vLower = br.vUpper;
            br.upper = br.upper + kBracketStep;
            br.vUpper = V(br.upper);
        }
    }
    iv = 0.0;
    trace.BracketLine("eCalcIVFailedToBracket", price, br.vLower, br.vUpper, br.upper, br.upper + kBracketStep);
    result = eCalcIVFailedToBracket;
    return false;
}

// The caller's start volatility when it lies strictly inside the bracket (by the margin), else the
// linear interpolation of the price between the two ends.
double StartValue(const Bracket& br, double price, double startVol) {
    if (startVol > br.lower + kStartMargin && startVol < br.upper - kStartMargin)
        return startVol;
    return br.lower + (price - br.vLower) * (br.upper - br.lower) / (br.vUpper - br.vLower);
}

// Whether the candidate s gives way to the midpoint of [a, b]: outside [a, (3b + a)/4], or not
// shrinking the bracket fast enough since the last step (c, d the two ends before).
bool TakeMidpoint(double s, double a, double b, double c, double d, bool bisected) {
    return s < a || s > (3.0 * b + a) / 4.0 || (bisected && std::fabs(s - a) >= std::fabs(a - c) / 2.0) ||
           (!bisected && std::fabs(c - d) < kWidthTolerance) ||
           (!bisected && std::fabs(s - a) >= std::fabs(c - d) / 2.0);
}

// The next candidate for the price: the secant through the two ends when the previous low end is
// too close in value to either, else inverse quadratic interpolation through all three points.
double NextCandidate(double price, double a, double fa, double b, double fb, double a0, double fa0) {
    if (std::fabs(fb - fa0) < kDegenerate || std::fabs(fa - fa0) < kDegenerate)
        return a + (price - fa) * (b - a) / (fb - fa);
    const double ga = fa - price, gb = fb - price, g0 = fa0 - price;
    return a * gb * g0 / ((ga - gb) * (ga - g0)) + b * ga * g0 / ((gb - ga) * (gb - g0)) +
           a0 * ga * gb / ((g0 - ga) * (g0 - gb));
}

// The solve inside the bracket from the start value s, at most 30 model values. A value above the
// price counts as a volatility too high.
CalcIVResultType SolveInBracket(const ModelValue& V, const Bracket& br, double price, double s, const Trace& trace,
                                double& iv) {
    double a = br.lower, fa = br.vLower;
    double bb = br.upper, fb = br.vUpper;
    double c = bb, d = 0.0;
    bool bisected = true;
    double fs = 0.0;
    for (int iter = 0; iter < kMaxIterations; ++iter) {
        bisected = TakeMidpoint(s, a, bb, c, d, bisected);
        if (bisected)
            s = a + (bb - a) / 2.0;
        fs = V(s);
        if (bb - a < kWidthTolerance || std::fabs(price - fs) < kPriceTolerance) {
            iv = s;
            trace.SolveLine(true, iter + 1, iv, price, fs);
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
        const double next = NextCandidate(price, a, fa, bb, fb, a0, fa0);
        d = c;
        c = a0;
        s = next;
    }
    iv = 0.0;
    trace.SolveLine(false, kMaxIterations + 1, 0.0, price, fs);
    return eCalcIVFailedBinarySearch;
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
    const Trace trace(debug, right, S, X, T);
    Bracket bracket;
    CalcIVResultType result = eCalcIVSuccess;
    if (!SearchBracket(V, model, price, trace, bracket, iv, result))
        return result;
    return SolveInBracket(V, bracket, price, StartValue(bracket, price, startVol), trace, iv);
} catch (const std::exception&) {
    // A tree refuses a schedule it cannot split (a dividend before now, times out of order) or
    // cannot allocate its steps: the result code tells it, nothing escapes.
    iv = 0.0;
    return eCalcIVInvalidInput;
}
