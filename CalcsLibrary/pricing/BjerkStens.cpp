#include "CalcsLibrary/pricing/BjerkStens.h"

#include <cmath>

#include "CalcsLibrary/pricing/BlackScholes.h"

namespace BjerkStens {

double BSAmericanApprox(char right, double S, double X, double T, double r, double b, double v) {
    if (right == 'c') return BSAmericanCallApprox(S, X, T, r, b, v);
    if (right == 'p') return BSAmericanCallApprox(X, S, T, r - b, -b, v);
    return 0.0;
}

double BSAmericanCallApprox(double S, double X, double T, double r, double b, double v) {
    // Never optimal to exercise early (or too little volatility to trust the boundary).
    if (!(b < r - 1e-6) || !(v >= 0.02)) return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);

    const double v2 = v * v;
    const double sqrtT = std::sqrt(T);
    const double beta = (0.5 - b / v2) + std::sqrt((b / v2 - 0.5) * (b / v2 - 0.5) + 2.0 * r / v2);
    const double bInf = beta / (beta - 1.0) * X;
    const double b0 = std::fmax(X, r / (r - b) * X);
    const double h = -(b * T + 2.0 * v * sqrtT) * b0 / (bInf - b0);
    const double I = b0 + (bInf - b0) * (1.0 - std::exp(h));

    if (S >= I - 1e-6) return std::fmax(S - X, 0.0);

    const double alpha = (I - X) * std::pow(I, -beta);
    const double k = 1.0 / (v * sqrtT);

    // The five phi terms of the paper, as phi() computes them, sharing what they have in common.
    // Every term checks the same inputs, so one check stands for all five.
    if (!(S > 1e-6) || !(I > 1e-6) || !(X > 1e-6) || !(v >= 0.01) || !std::isfinite(I) || !std::isfinite(X) ||
        !std::isfinite(beta) || !std::isfinite(b) || !std::isfinite(r)) {
        return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);
    }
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
    auto term = [&](const Gamma& g, double gamma, double lnSH, double& out) {
        const double d = -(lnSH + (b + (gamma - 0.5) * v2) * T) * k;
        out = g.scale * (NormalDetail::Hart(d) - g.q * NormalDetail::Hart(d - shift));
        return std::isfinite(out);
    };
    const Gamma gBeta = forGamma(beta, sBeta);
    if (!gBeta.ok) return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);
    double p1, p2, p3, p4, p5;
    if (!term(gBeta, beta, lnSI, p1)) return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);
    const Gamma gOne = forGamma(1.0, std::pow(S, 1.0));
    if (!gOne.ok || !term(gOne, 1.0, lnSI, p2) || !term(gOne, 1.0, lnSX, p3))
        return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);
    const Gamma gZero = forGamma(0.0, std::pow(S, 0.0));
    if (!gZero.ok || !term(gZero, 0.0, lnSI, p4) || !term(gZero, 0.0, lnSX, p5))
        return CalcOptionPriceBlackScholes('c', S, X, T, r, b, v);

    const double value = alpha * sBeta - alpha * p1 + p2 - p3 - X * p4 + X * p5;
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
    const double d = -(lnSH + (b + (gamma - 0.5) * v2) * T) * k;
    const double result = std::exp(lambda) * std::pow(S, gamma) *
                          (NormalDetail::Hart(d) - q * NormalDetail::Hart(d - 2.0 * std::log(I / S) * k));
    value = result;
    return std::isfinite(result);
}

}  // namespace BjerkStens
