#pragma once
// Test aid: textbook values to check the library against, written apart from its own code: the
// normal distribution from std::erfc, the generalised Black-Scholes-Merton greeks with carry b in
// the units the valuation reports, and the lognormal chance of finishing in the money.
#include <cmath>

namespace reference {

inline double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double NormalDensity(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// Delta as |delta| x 100, gamma x 100, theta per calendar day x 100, vega per unit of
// volatility, rho unscaled.
struct Greeks {
    double delta, gamma, theta, vega, rho;
};

inline Greeks BlackScholesGreeks(char right, double S, double X, double T, double r, double b, double sigma) {
    const double sqrtT = std::sqrt(T);
    const double d1 = (std::log(S / X) + (b + sigma * sigma / 2.0) * T) / (sigma * sqrtT);
    const double d2 = d1 - sigma * sqrtT;
    const double carry = std::exp((b - r) * T);  // the underlying's growth beyond the rate
    const double discount = std::exp(-r * T);
    const double decay = -S * carry * NormalDensity(d1) * sigma / (2.0 * sqrtT);
    Greeks g;
    g.gamma = carry * NormalDensity(d1) / (S * sigma * sqrtT) * 100.0;
    g.vega = S * carry * NormalDensity(d1) * sqrtT;
    if (right == 'c') {
        g.delta = carry * NormalCdf(d1) * 100.0;
        g.theta = (decay - (b - r) * S * carry * NormalCdf(d1) - r * X * discount * NormalCdf(d2)) / 365.0 * 100.0;
        g.rho = X * T * discount * NormalCdf(d2);
    } else {
        g.delta = carry * NormalCdf(-d1) * 100.0;
        g.theta = (decay + (b - r) * S * carry * NormalCdf(-d1) + r * X * discount * NormalCdf(-d2)) / 365.0 * 100.0;
        g.rho = -X * T * discount * NormalCdf(-d2);
    }
    return g;
}

// Percent chance that the price, lognormal from S with drift r - sigma^2 over `days` and spread
// over `days` plus the rest of today's session, ends above X (a call) or below it (a put).
inline double ProbabilityInTheMoney(char right, double S, double X, double r, double sigma, double days,
                                    double sessionLeft) {
    const double mean = std::log(S) + 0.5 * (r - sigma * sigma) * days / 365.0;
    const double spread = sigma * std::sqrt((days + sessionLeft) / 365.0);
    const double below = NormalCdf((std::log(X) - mean) / spread);
    return (right == 'c' ? 1.0 - below : below) * 100.0;
}

}  // namespace reference
