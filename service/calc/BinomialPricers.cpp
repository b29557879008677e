#include "calc/BinomialPricers.h"

#include <cmath>
#include <stdexcept>

namespace {

struct CallExercise {
    double operator()(double price, double K) const { return price - K; }
};
struct PutExercise {
    double operator()(double price, double K) const { return K - price; }
};

void checkSteps(int steps) {
    if (steps < 0 || steps > BINOMIAL_MAX_STEPS) throw std::length_error("binomial tree: step count out of range");
}

struct Lattice {
    double R, u, d, pUp, pDown;
};

Lattice makeLattice(double r, double sigma, double t, int n) {
    Lattice l;
    const double dt = t / n;
    l.R = std::exp(r * dt);
    l.u = std::exp(sigma * std::sqrt(dt));
    l.d = 1.0 / l.u;
    l.pUp = (l.R - l.d) / (l.u - l.d);
    l.pDown = 1.0 - l.pUp;
    // Deliberately not |u - d|: a negative spread (negative sigma) takes the even split too.
    if (l.u - l.d < 0.0001) {
        l.pUp = 0.5;
        l.pDown = 0.5;
    }
    return l;
}

template <class Exercise>
double plainTree(double S, double K, double r, double sigma, double t, int steps, Exercise exercise) {
    checkSteps(steps);
    const int n = steps;
    const Lattice l = makeLattice(r, sigma, t, n);
    const double invR = 1.0 / l.R;
    std::vector<double> prices(n + 1), values(n + 1);
    prices[0] = S * std::pow(l.d, n);
    for (int i = 1; i <= n; ++i) prices[i] = prices[i - 1] * l.u * l.u;
    for (int i = 0; i <= n; ++i) {
        const double ex = exercise(prices[i], K);
        values[i] = ex > 0.0 ? ex : 0.0;
    }
    for (int step = n - 1; step >= 0; --step) {
        for (int i = 0; i <= step; ++i) {
            values[i] = (l.pDown * values[i] + l.pUp * values[i + 1]) * invR;
            prices[i] = l.d * prices[i + 1];
            const double ex = exercise(prices[i], K);
            if (ex > values[i]) values[i] = ex;
        }
    }
    return values[0];
}

template <class Exercise>
double dividendTree(double S, double K, double r, double sigma, double t, int steps, const std::vector<double>& times,
                    const std::vector<double>& amounts, Exercise exercise) {
    checkSteps(steps);
    if (times.empty()) return plainTree(S, K, r, sigma, t, steps, exercise);
    // t = 0 would split the tree at 0/0.
    if (!(t > 0.0)) throw std::length_error("binomial tree: no time to a dividend");
    if (amounts.size() < times.size()) throw std::length_error("binomial tree: fewer amounts than dividend times");

    const double t1 = times[0] < t - 0.000001 ? times[0] : t;
    const int n = steps;
    const Lattice l = makeLattice(r, sigma, t, n);
    const double invR = 1.0 / l.R;
    const double D = amounts[0];

    std::vector<double> restTimes, restAmounts;
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        restTimes.push_back(times[i + 1] - t1);
        restAmounts.push_back(amounts[i + 1]);
    }

    const double split = t1 / t * n;
    if (!(split >= 0.0 && split <= n)) throw std::length_error("binomial tree: dividend outside the tree");
    const int k = static_cast<int>(split);

    std::vector<double> prices(k + 1), values(k + 1);
    prices[0] = S * std::pow(l.d, k);
    for (int i = 1; i <= k; ++i) prices[i] = prices[i - 1] * l.u * l.u;
    for (int i = 0; i <= k; ++i) {
        values[i] = dividendTree(prices[i] - D, K, r, sigma, t - t1, steps - k, restTimes, restAmounts, exercise);
        const double ex = exercise(prices[i], K);
        if (ex > values[i]) values[i] = ex;
    }
    for (int step = k - 1; step >= 0; --step) {
        for (int i = 0; i <= step; ++i) {
            prices[i] = l.d * prices[i + 1];
            values[i] = (l.pDown * values[i] + l.pUp * values[i + 1]) * invR;
            const double ex = exercise(prices[i], K);
            if (ex > values[i]) values[i] = ex;
        }
    }
    return values[0];
}

}  // namespace

double option_price_call_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                           const double& t, const int& steps) {
    return plainTree(S, K, r, sigma, t, steps, CallExercise());
}

double option_price_put_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                          const double& t, const int& steps) {
    return plainTree(S, K, r, sigma, t, steps, PutExercise());
}

double option_price_call_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                              const double& sigma, const double& t, const int& steps,
                                                              const std::vector<double>& times,
                                                              const std::vector<double>& amounts) {
    return dividendTree(S, K, r, sigma, t, steps, times, amounts, CallExercise());
}

double option_price_put_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                             const double& sigma, const double& t, const int& steps,
                                                             const std::vector<double>& times,
                                                             const std::vector<double>& amounts) {
    return dividendTree(S, K, r, sigma, t, steps, times, amounts, PutExercise());
}
