#include "CalcsLibrary/pricing/AmericanApprox.h"

#include <algorithm>
#include <cmath>

#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"

double CalcOptionPriceRollGeskeWhaley(double S, double X, double r, double v, double T, double D, double t1) {
    if (!(S > 0.0) || !(X > 0.0)) return 0.0;

    // A dividend at or after expiry changes nothing: the European call on S, or exercise now.
    if (!(t1 < T)) return std::fmax(CalcOptionPriceBlackScholes('c', S, X, T, r, r, v), S - X);

    const double Sx = S - D * std::exp(-r * t1);
    // The dividend takes the whole price.
    if (!(Sx > 0.0)) return 0.0;

    const double european = CalcOptionPriceBlackScholes('c', Sx, X, T, r, r, v);
    if (D <= X * (1.0 - std::exp(-r * (T - t1)))) return european;

    // A dividend due now leaves no time before it: the bivariate terms degenerate.
    if (!(t1 > 1e-6)) return std::fmax(european, S - X);

    // Critical price I: the call just before the dividend is worth its exercise value.
    const double tau = T - t1;
    auto f = [&](double s) { return CalcOptionPriceBlackScholes('c', s, X, tau, r, r, v) - s - D + X; };
    double s = S;
    while (s <= 1e10 && f(s) > 0.0) s *= 2.0;
    if (s > 1e10) return european;

    double low = 0.0;
    double high = s;
    double I = high / 2.0;
    double fI = f(I);
    while (std::fabs(fI) > 1e-6 && high - low > 1e-6) {
        if (fI < 0.0) {
            high = I;
        } else {
            low = I;
        }
        // Near 1e10 the bracket can shrink to one unit in the last place above 1e-6: stop
        // when the midpoint no longer moves instead of looping on it.
        const double next = (high + low) / 2.0;
        if (next == I) break;
        I = next;
        fI = f(I);
    }

    const double sqrtT = std::sqrt(T);
    const double sqrtT1 = std::sqrt(t1);
    const double rhoM = -std::sqrt(t1 / T);
    const double a1 = (std::log(Sx / X) + (r + v * v / 2.0) * T) / (v * sqrtT);
    const double a2 = a1 - v * sqrtT;
    const double b1 = (std::log(Sx / I) + (r + v * v / 2.0) * t1) / (v * sqrtT1);
    const double b2 = b1 - v * sqrtT1;
    return Sx * NormalDetail::Hart(b1) + Sx * N(a1, -b1, rhoM) - X * std::exp(-r * T) * N(a2, -b2, rhoM) -
           (X - D) * std::exp(-r * t1) * NormalDetail::Hart(b2);
}

double SeriesNormalCdf(double x) {
    // 101 terms hold to double precision up to |x| of 9; beyond that the series drifts
    // (N(14) would be about 0.81) while the true value is within 1e-18 of its limit.
    if (x > 9.0) return 1.0;
    if (x < -9.0) return 0.0;
    const double x2 = x * x;
    double term = x;
    double sum = x;
    for (int k = 1; k <= 100; ++k) {
        term *= x2 / (2.0 * k + 1.0);
        sum += term;
    }
    return 0.5 + std::exp(-x2 / 2.0) / 2.5066282746310002 * sum;
}

double CalcOptionPriceMaxBjerkBlack(char right, double S, double X, double T, double r, double b, double v,
                                    const std::vector<double>& times, const std::vector<double>& amounts) {
    const double vp = v < 0.02 ? 0.02 : v;

    double european;
    if (right == 'p') {
        double D = 0.0;
        const std::size_t count = std::min(times.size(), amounts.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (times[i] > 0.0 && times[i] < T) D += amounts[i];
        }
        const double F = S * std::exp((r - D / (S * T)) * T);
        const double d1 = (std::log(F / X) + vp * vp * T / 2.0) / (vp * std::sqrt(T));
        const double d2 = d1 - vp * std::sqrt(T);
        european = std::exp(-r * T) * (X * SeriesNormalCdf(-d2) - F * SeriesNormalCdf(-d1));
        if (std::isnan(european)) european = 0.0;
    } else {
        european = CalcOptionPriceBlackScholes(right, S, X, T, r, b, vp);
    }
    const double american = BjerkStens::BSAmericanApprox(right, S, X, T, r, b, vp);
    return american > european ? american : european;
}
