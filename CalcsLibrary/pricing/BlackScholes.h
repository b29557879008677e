#pragma once
// Normal distribution functions, the generalised Black-Scholes-Merton formula with a cost of
// carry, and the raw analytic greeks assembled by the option valuation.
#include <cmath>

namespace NormalDetail {

// Hart double-precision normal CDF; inline so the pricing formulas pay no call for it.
inline double Hart(double x) {
    const double y = std::fabs(x);
    double tail;
    if (y > 37.0) {
        tail = 0.0;
    } else if (y < 7.07106781186547) {
        const double e = std::exp(-y * y / 2.0);
        const double p = ((((((0.0352624965998911 * y + 0.700383064443688) * y + 6.37396220353165) * y +
                             33.912866078383) * y + 112.079291497871) * y + 221.213596169931) * y +
                          220.206867912376);
        const double q = (((((((0.0883883476483184 * y + 1.75566716318264) * y + 16.064177579207) * y +
                              86.7807322029461) * y + 296.564248779674) * y + 637.333633378831) * y +
                           793.826512519948) * y + 440.413735824752);
        tail = e * p / q;
    } else {
        const double e = std::exp(-y * y / 2.0);
        tail = e / (y + 1.0 / (y + 2.0 / (y + 3.0 / (y + 4.0 / (y + 0.65))))) / 2.506628274631;
    }
    return x > 0.0 ? 1.0 - tail : tail;
}

}  // namespace NormalDetail

// Standard normal CDF, Abramowitz-Stegun 26.2.17 (used by the bivariate normal).
double N(const double& x);
// Bivariate standard normal CDF P(X <= a, Y <= b) with correlation rho (Drezner 1978);
// -99.9 when the inputs fit no case.
double N(const double& a, const double& b, const double& rho);
// Standard normal CDF, Hart.
double CND(double x);
// Standard normal density.
double NDprime(double x);

// Generalised Black-Scholes-Merton value; 0 for invalid inputs or a right other than 'c'/'p'.
double CalcOptionPriceBlackScholes(char right, double S, double X, double T, double r, double b, double v);

// 0 on success, -1 (with d1 = d2 = 0) for invalid input.
int ComputeD1andD2ForGreeks(double S, double X, double sqrtT, double T, double v, double b, double vSqrtT,
                            double invVSqrtT, double& d1, double& d2);

// Raw greeks from precomputed terms; no guards of their own.
double delta(char right, double Nd1, double carry);
double gamma(double nd1, double S, double invVSqrtT, double carry);
double vega(double S, double sqrtT, double nd1, double carry);
double theta(char right, double S, double X, double invSqrtT, double T, double r, double b, double v, double carry,
             double nd1, double Nd1, double Nd2, double Nminusd1, double Nminusd2);
double rho(char right, double X, double T, double r, double Nd2, double Nminusd2);
