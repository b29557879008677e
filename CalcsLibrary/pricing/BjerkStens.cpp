/*
 * Approximates American option values with a flat exercise boundary. A put is turned into a call
 * by swapping its arguments, and the call then takes one of three ways: the European Black-Scholes
 * value when the boundary does not apply or a term cannot be computed, the exercise value at or
 * above the trigger price, or a sum built from five terms. phi evaluates one such term by itself.
 */
#include "CalcsLibrary/pricing/BjerkStens.h"

#include <cmath>

#include "CalcsLibrary/pricing/BlackScholes.h"

namespace BjerkStens {

double BSAmericanApprox(char right, double S, double X, double T, double r, double b, double v) {
    if (right == 'c') return BSAmericanCallApprox(S, X, T, r, b, v);
    // The put equals a call with spot and strike swapped, rate r - b and carry -b. With r 0.05 and
    // b 0.02 that is rate 0.03 and carry -0.02; the call's early exercise test, -b < r - b, then
    // comes down to r > 0.
    if (right == 'p') return BSAmericanCallApprox(X, S, T, r - b, -b, v);
    return 0.0;
}

namespace {

// The flat exercise boundary of the paper: beta and the trigger price I.
struct FlatBoundary {
    double beta, trigger;
};

FlatBoundary ExerciseBoundary(double X, double T, double r, double b, double v) {
    const double v2 = v * v;
    const double sqrtT = std::sqrt(T);
    // The trigger starts at b0 for T = 0 and moves towards bInf as h falls. With X 100, r 0.08, b
    // 0.04, v 0.2 and T 0.25, beta is 1.5616, bInf 278.1 and b0 200, which gives about 232.5. The
    // caller has made sure that b < r, so r - b is not 0.
    const double beta = (0.5 - b / v2) + std::sqrt((b / v2 - 0.5) * (b / v2 - 0.5) + 2.0 * r / v2);
    const double bInf = beta / (beta - 1.0) * X;
    const double b0 = std::fmax(X, r / (r - b) * X);
    const double h = -(b * T + 2.0 * v * sqrtT) * b0 / (bInf - b0);
    return FlatBoundary{beta, b0 + (bInf - b0) * (1.0 - std::exp(h))};
}

// The five phi terms of the value, in the paper's order: phi(S,T,beta,I,I), phi(S,T,1,I,I),
// phi(S,T,1,X,I), phi(S,T,0,I,I), phi(S,T,0,X,I), and S^beta.
struct PhiTerms {
    double sBeta;
    double p[5];
};

// The terms as phi() computes them, sharing what they have in common; false as soon as one
// cannot be evaluated. Every term checks the same inputs, so one check stands for all five.
bool EvaluatePhiTerms(double S, double X, double T, double r, double b, double v, double beta, double I,
                      PhiTerms& out) {
    if (!(S > 1e-6) || !(I > 1e-6) || !(X > 1e-6) || !(v >= 0.01) || !std::isfinite(I) || !std::isfinite(X) ||
        !std::isfinite(beta) || !std::isfinite(b) || !std::isfinite(r)) {
        return false;
    }
    const double v2 = v * v;
    const double k = 1.0 / (v * std::sqrt(T));
    const double sBeta = std::pow(S, beta);
    const double lnIS = std::log(I / S);
    const double shift = 2.0 * lnIS * k;
    const double lnSI = static_cast<double>(std::log(static_cast<long double>(S) / static_cast<long double>(I)));
    const double lnSX = static_cast<double>(std::log(static_cast<long double>(S) / static_cast<long double>(X)));
    struct Gamma {
        double q, scale;  // (I/S)^kappa and e^lambda * S^gamma
        bool ok;
    };
    auto forGamma = [&](double gamma, double sGamma) {
        Gamma g;
        const double kappa = 2.0 * b / v2 + (2.0 * gamma - 1.0);
        g.q = std::pow(I / S, kappa);
        g.ok = std::isfinite(g.q);
        const double lambda = (-r + gamma * b + 0.5 * gamma * (gamma - 1.0) * v2) * T;
        g.scale = std::exp(lambda) * sGamma;
        return g;
    };
    auto term = [&](const Gamma& g, double gamma, double lnSH, double& value) {
        const double d = -(lnSH + (b + (gamma - 0.5) * v2) * T) * k;
        value = g.scale * (NormalDetail::Hart(d) - g.q * NormalDetail::Hart(d - shift));
        return std::isfinite(value);
    };
    out.sBeta = sBeta;
    const Gamma gBeta = forGamma(beta, sBeta);
    // On false the later terms are left unset, so the caller must not read out.
    if (!gBeta.ok || !term(gBeta, beta, lnSI, out.p[0]))
        return false;
    const Gamma gOne = forGamma(1.0, std::pow(S, 1.0));
    if (!gOne.ok || !term(gOne, 1.0, lnSI, out.p[1]) || !term(gOne, 1.0, lnSX, out.p[2]))
        return false;
    const Gamma gZero = forGamma(0.0, std::pow(S, 0.0));
    return gZero.ok && term(gZero, 0.0, lnSI, out.p[3]) && term(gZero, 0.0, lnSX, out.p[4]);
}

}  // namespace

double BSAmericanCallApprox(double S, double X, double T, double r, double b, double v) {
    // Never optimal to exercise early (or too little volatility to trust the boundary).
    if (!(b < r - 1e-6) || !(v >= 0.02)) return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);

    const FlatBoundary boundary = ExerciseBoundary(X, T, r, b, v);
    const double beta = boundary.beta;
    const double I = boundary.trigger;
    // At or above the trigger the option is exercised at once; the five terms below are for S
    // under it.
    if (S >= I - 1e-6) return std::fmax(S - X, 0.0);

    PhiTerms phis;
    if (!EvaluatePhiTerms(S, X, T, r, b, v, beta, I, phis)) return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);
    const double* p = phis.p;
    // Scaled so that alpha * S^beta equals I - X at S = I.
    const double alpha = (I - X) * std::pow(I, -beta);
    const double value = alpha * phis.sBeta - alpha * p[0] + p[1] - p[2] - X * p[3] + X * p[4];
    // A not-a-number is floored too.
    return value > 0.0 ? value : 0.0;
}

bool phi(double& value, double S, double T, double gamma, double H, double I, double r, double b, double v, double k) {
    value = 0.0;
    if (std::isnan(H) || !(S > 1e-6) || !(H > 1e-6) || !(v >= 0.01) || !std::isfinite(H) || !std::isfinite(I) ||
        !std::isfinite(gamma) || !std::isfinite(b) || !std::isfinite(r)) {
        return false;
    }
    const double v2 = v * v;
    const double kappa = 2.0 * b / v2 + (2.0 * gamma - 1.0);
    const double q = std::pow(I / S, kappa);
    if (!std::isfinite(q)) return false;

    const double lambda = (-r + gamma * b + 0.5 * gamma * (gamma - 1.0) * v2) * T;
    const double lnSH = static_cast<double>(std::log(static_cast<long double>(S) / static_cast<long double>(H)));
    // k comes from the caller and stands where EvaluatePhiTerms has 1 / (v * sqrt(T)), so it must
    // match v and T.
    const double d = -(lnSH + (b + (gamma - 0.5) * v2) * T) * k;
    const double result = std::exp(lambda) * std::pow(S, gamma) *
                          (NormalDetail::Hart(d) - q * NormalDetail::Hart(d - 2.0 * std::log(I / S) * k));
    // A result that is not finite is stored as well, while refused input leaves 0, so the return
    // value decides whether value can be used.
    value = result;
    return std::isfinite(result);
}

}  // namespace BjerkStens
