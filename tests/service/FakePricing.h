#pragma once
// Closed-form stand-ins for the library's stateless pricing exports, in the library's units:
// generalised Black-Scholes-Merton with carry b for every model, a cash dividend taken off the
// price at its present value, and the American floor unless European or non-standard 1. Greeks
// as the library returns them: |delta| x 100, gamma x 100, theta per calendar day x 100, vega
// per unit of volatility, rho unscaled.
#include <cmath>
#include <vector>

namespace fakepricing {

inline double cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

struct Bsm {
    double value = 0, delta = 0, gamma = 0, vega = 0, theta = 0, rho = 0;  // raw, per year
};

inline Bsm bsm(char right, double S, double X, double T, double r, double b, double v) {
    Bsm o;
    const double sqrtT = std::sqrt(T);
    const double d1 = (std::log(S / X) + (b + 0.5 * v * v) * T) / (v * sqrtT);
    const double d2 = d1 - v * sqrtT;
    const double carry = std::exp((b - r) * T), disc = std::exp(-r * T);
    o.gamma = carry * pdf(d1) / (S * v * sqrtT);
    o.vega = S * carry * pdf(d1) * sqrtT;
    if (right == 'c') {
        o.value = S * carry * cdf(d1) - X * disc * cdf(d2);
        o.delta = carry * cdf(d1);
        o.theta = -S * carry * pdf(d1) * v / (2 * sqrtT) - (b - r) * S * carry * cdf(d1) - r * X * disc * cdf(d2);
        o.rho = T * X * disc * cdf(d2);
    } else {
        o.value = X * disc * cdf(-d2) - S * carry * cdf(-d1);
        o.delta = carry * (cdf(d1) - 1);
        o.theta = -S * carry * pdf(d1) * v / (2 * sqrtT) + (b - r) * S * carry * cdf(-d1) + r * X * disc * cdf(-d2);
        o.rho = -T * X * disc * cdf(-d2);
    }
    return o;
}

inline double lessDividends(double S, double r, const std::vector<double>& amounts, const std::vector<double>& times) {
    for (std::size_t i = 0; i < amounts.size() && i < times.size(); ++i) S -= amounts[i] * std::exp(-r * times[i]);
    return S;
}

inline double theoPrice(int, bool european, int nonStandard, char right, const double& S, const double& X,
                        const double& T, const double& r, const double& b, const double& v,
                        const std::vector<double>& amounts, const std::vector<double>& times) {
    double value = T > 0 ? bsm(right, lessDividends(S, r, amounts, times), X, T, r, b, v).value : 0.0;
    if (!european && nonStandard != 1) value = std::fmax(value, right == 'c' ? S - X : X - S);
    return std::fmax(value, 0.0);
}

inline void greeks(char, int, char right, const double& S, const double& r, const double& b, const double& T,
                   const double& v, const double& X, int, const std::vector<double>& amounts,
                   const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                   double& gamma) {
    const Bsm g = bsm(right, lessDividends(S, r, amounts, times), X, T, r, b, v);
    delta = std::fabs(g.delta) * 100;
    gamma = g.gamma * 100;
    theta = g.theta / 365 * 100;
    vega = g.vega;
    rho = g.rho;
}

}  // namespace fakepricing
