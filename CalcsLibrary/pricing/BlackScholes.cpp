/*
 * Prices European options in closed form under a cost of carry b and supplies the terms of their
 * greeks. The price function takes raw inputs and guards them itself. The greeks rely on the
 * caller: ComputeD1andD2ForGreeks comes first and its result code tells whether d1 and d2 are
 * usable, then the density and distribution values at them feed the greek functions. The bivariate
 * N stands apart and builds on the one-argument N, not on Hart.
 */
#include "CalcsLibrary/pricing/BlackScholes.h"

#include <cmath>

namespace {
const double kEps = 1e-6;
}

double N(const double& x) {
    if (x > 6.0) return 1.0;
    if (x < -6.0) return 0.0;
    // The polynomial yields the upper tail at |x|, so a negative x is answered by symmetry as 1 -
    // u.
    const double k = 1.0 / (1.0 + 0.2316419 * std::fabs(x));
    const double p =
        k * (0.31938153 + k * (-0.356563782 + k * (1.781477937 + k * (-1.821255978 + k * 1.330274429))));
    const double u = 1.0 - 0.3989423 * std::exp(-x * x / 2.0) * p;
    return x >= 0.0 ? u : 1.0 - u;
}

double N(const double& a, const double& b, const double& rho) {
    static const double w[4] = {0.3253030, 0.4211071, 0.1334425, 0.006374323};
    static const double y[4] = {0.1337764, 0.6243247, 1.3425378, 2.2626645};

    // The quadrature is applied only when all three arguments are non-positive; the cases below
    // flip signs until their calls land here.
    if (a <= 0.0 && b <= 0.0 && rho <= 0.0) {
        const double s = std::sqrt(2.0 * (1.0 - rho * rho));
        const double a1 = a / s;
        const double b1 = b / s;
        double sum = 0.0;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                sum += w[i] * w[j] *
                       std::exp(a1 * (2.0 * y[i] - a1) + b1 * (2.0 * y[j] - b1) +
                                2.0 * rho * (y[i] - a1) * (y[j] - b1));
            }
        }
        return sum * std::sqrt(1.0 - rho * rho) / M_PI;
    }
    const double abr = a * b * rho;
    if (abr <= 0.0) {
        if (a <= 0.0 && b >= 0.0 && rho >= 0.0) return N(a) - N(a, -b, -rho);
        if (a >= 0.0 && b <= 0.0 && rho >= 0.0) return N(b) - N(-a, b, -rho);
        if (a >= 0.0 && b >= 0.0 && rho <= 0.0) return N(a) + N(b) - 1.0 + N(-a, -b, rho);
        return -99.9;
    }
    if (abr > 0.0) {
        // Splits the probability into two with a zero second limit; their product a * b * rho is
        // then 0, so the recursion cannot come back here. For a = b = 1 and rho = 0.5, D is 1,
        // both new correlations are -0.5 and delta is 0.
        const double sa = a >= 0.0 ? 1.0 : -1.0;
        const double sb = b >= 0.0 ? 1.0 : -1.0;
        const double D = std::sqrt(a * a - 2.0 * rho * a * b + b * b);
        const double rho1 = (rho * a - b) * sa / D;
        const double rho2 = (rho * b - a) * sb / D;
        const double delta = (1.0 - sa * sb) / 4.0;
        return N(a, 0.0, rho1) + N(b, 0.0, rho2) - delta;
    }
    return -99.9;  // not a number
}

double CND(double x) { return NormalDetail::Hart(x); }

double NDprime(double x) { return 0.39894228040143 * std::exp(-x * x / 2.0); }

double CalcOptionPriceBlackScholes(char right, double S, double X, double T, double r, double b, double v) {
    // Written so that a not-a-number (a negative T among them) fails the guards.
    if (!(S > 0.0) || !(X > 0.0) || !(X >= kEps) || !(S >= kEps)) return 0.0;
    const double sqrtT = std::sqrt(T);
    const double vSqrtT = v * sqrtT;
    // The product needs its own test because it divides d1: v = 0.001 with T = 1e-8 passes the
    // first two tests, yet vSqrtT is 1e-7 and the value is 0.
    if (!(sqrtT >= kEps) || !(v >= kEps) || !(vSqrtT >= kEps)) return 0.0;

    const double d1 = (std::log(S / X) + (b + v * v / 2.0) * T) / vSqrtT;
    const double d2 = d1 - vSqrtT;
    if (right == 'p') {
        return X * std::exp(-r * T) * NormalDetail::Hart(-d2) - S * std::exp((b - r) * T) * NormalDetail::Hart(-d1);
    }
    if (right == 'c') {
        return S * std::exp((b - r) * T) * NormalDetail::Hart(d1) - X * std::exp(-r * T) * NormalDetail::Hart(d2);
    }
    return 0.0;
}

int ComputeD1andD2ForGreeks(double S, double X, double sqrtT, double T, double v, double b, double vSqrtT,
                            double invVSqrtT, double& d1, double& d2) {
    d1 = 0.0;
    d2 = 0.0;
    // T and invVSqrtT are not tested, so they must agree with sqrtT and vSqrtT.
    if (!(X >= kEps) || !(S >= kEps) || !(sqrtT >= kEps) || !(v >= kEps) || !(vSqrtT >= kEps)) return -1;
    d1 = ((v * v * 0.5 + b) * T + std::log(S / X)) * invVSqrtT;
    d2 = d1 - vSqrtT;
    return 0;
}

// Any right but 'c' counts as a put here, while the price function returns 0 for it.
double delta(char right, double Nd1, double carry) {
    if (right == 'c') return Nd1 * carry;
    return (Nd1 - 1.0) * carry;
}

double gamma(double nd1, double S, double invVSqrtT, double carry) { return nd1 * invVSqrtT / S * carry; }

// The 0.01 makes this the change per volatility point, such as 0.30 to 0.31.
double vega(double S, double sqrtT, double nd1, double carry) { return S * sqrtT * nd1 * 0.01 * carry; }

double theta(char right, double S, double X, double invSqrtT, double T, double r, double b, double v, double carry,
             double nd1, double Nd1, double Nd2, double Nminusd1, double Nminusd2) {
    // m is the decay of time value, shared by both rights; dividing by 365 turns the yearly figure
    // into one per calendar day.
    const double m = S * carry * nd1 * v * 0.5 * invSqrtT;
    const double w = (b - r) * S * carry;
    if (right == 'c') return (-m - w * Nd1 - std::exp(-r * T) * X * r * Nd2) / 365.0;
    return (w * Nminusd1 - m + std::exp(-r * T) * X * r * Nminusd2) / 365.0;
}

double rho(char right, double X, double T, double r, double Nd2, double Nminusd2) {
    if (right == 'c') return X * T * std::exp(-r * T) * Nd2;
    return -X * T * std::exp(-r * T) * Nminusd2;
}
