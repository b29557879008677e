/*
 * Prices American calls and puts by building the top layer of a recombining tree and rolling it
 * back to the root, testing early exercise at each node. The call and put variants differ only in
 * the exercise functor they pass. With dividends, the tree is cut at the first one and each node
 * there is priced by a further tree, recursively, until no dividend is left and the plain tree
 * ends the recursion.
 */
#include "service/calc/BinomialPricers.h"

#include <cmath>
#include <stdexcept>

namespace {

struct CallExercise {
    double operator()(double price, double K) const { return price - K; }
};
struct PutExercise {
    double operator()(double price, double K) const { return K - price; }
};

// Must run before any vector is sized: a count of -1 would give an empty vector whose element 0 is
// then written.
void checkSteps(int steps) {
    if (steps < 0 || steps > BINOMIAL_MAX_STEPS) throw std::length_error("binomial tree: step count out of range");
}

struct Step {
    double R, u, d, pUp, pDown;
};

// For r = 0.05, sigma = 0.2, t = 1 and n = 4, dt is 0.25, u about 1.1052, d about 0.9048, R about
// 1.0126 and pUp about 0.538.
Step treeStep(double r, double sigma, double t, int n) {
    Step l;
    const double dt = t / n;
    l.R = std::exp(r * dt);
    l.u = std::exp(sigma * std::sqrt(dt));
    l.d = 1.0 / l.u;
    // With sigma 0, u equals d and this divides by zero; the even split below then replaces the
    // result.
    l.pUp = (l.R - l.d) / (l.u - l.d);
    l.pDown = 1.0 - l.pUp;
    // Deliberately not |u - d|: a negative spread (negative sigma) takes the even split too.
    if (l.u - l.d < 0.0001) {
        l.pUp = 0.5;
        l.pDown = 0.5;
    }
    return l;
}

// The prices of the `nodes` + 1 nodes of one layer, from the lowest up.
std::vector<double> layerPrices(double S, int nodes, const Step& l) {
    std::vector<double> prices(nodes + 1);
    prices[0] = S * std::pow(l.d, nodes);
    // Neighbouring nodes differ by one up move in place of one down move, a factor u / d = u * u.
    // S = 100, u = 1.1 and 2 nodes give about 82.6, 100 and 121.
    for (int i = 1; i <= nodes; ++i) prices[i] = prices[i - 1] * l.u * l.u;
    return prices;
}

// Rolls the values of layer `top` back to the root; exercise replaces a value only when it is
// strictly greater.
template <class Exercise>
double rollBack(std::vector<double>& prices, std::vector<double>& values, int top, const Step& l, double K,
                Exercise exercise) {
    const double invR = 1.0 / l.R;
    for (int step = top - 1; step >= 0; --step) {
        // Both vectors are overwritten in place, so i must ascend: entry i + 1 still belongs to
        // the later layer when it is read.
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
double plainTree(double S, double K, double r, double sigma, double t, int steps, Exercise exercise) {
    checkSteps(steps);
    const Step l = treeStep(r, sigma, t, steps);
    std::vector<double> prices = layerPrices(S, steps, l);
    // With 0 steps the single leaf is the root, and the result is the exercise value at S, floored
    // at zero.
    std::vector<double> values(steps + 1);
    for (int i = 0; i <= steps; ++i) {
        const double ex = exercise(prices[i], K);
        values[i] = ex > 0.0 ? ex : 0.0;
    }
    return rollBack(prices, values, steps, l, K, exercise);
}

template <class Exercise>
double dividendTree(double S, double K, double r, double sigma, double t, int steps, const std::vector<double>& times,
                    const std::vector<double>& amounts, Exercise exercise) {
    checkSteps(steps);
    if (times.empty()) return plainTree(S, K, r, sigma, t, steps, exercise);
    // t = 0 would split the tree at 0/0.
    if (!(t > 0.0)) throw std::length_error("binomial tree: no time to a dividend");
    if (amounts.size() < times.size()) throw std::length_error("binomial tree: fewer amounts than dividend times");

    // A dividend within a millionth of a year of expiry, or after it, is moved to expiry, so the
    // split below lands on the last layer.
    const double t1 = times[0] < t - 0.000001 ? times[0] : t;
    const Step l = treeStep(r, sigma, t, steps);
    const double D = amounts[0];

    std::vector<double> restTimes, restAmounts;
    // The remaining times are rebased to the subtree's start: times 0.25 and 0.75 leave a single
    // 0.5.
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        restTimes.push_back(times[i + 1] - t1);
        restAmounts.push_back(amounts[i + 1]);
    }

    // With t = 1, t1 = 0.25 and 100 steps, k is 25 and each subtree gets the other 75. The negated
    // test also rejects NaN, and it must precede the cast, which is undefined for values an int
    // can't hold.
    const double split = t1 / t * steps;
    if (!(split >= 0.0 && split <= steps)) throw std::length_error("binomial tree: dividend outside the tree");
    const int k = static_cast<int>(split);

    std::vector<double> prices = layerPrices(S, k, l);
    std::vector<double> values(k + 1);
    for (int i = 0; i <= k; ++i) {
        values[i] = dividendTree(prices[i] - D, K, r, sigma, t - t1, steps - k, restTimes, restAmounts, exercise);
        // Exercise is tested on the price before D comes off, since a holder can exercise just
        // ahead of the dividend; the continuation value already uses the reduced price.
        const double ex = exercise(prices[i], K);
        if (ex > values[i]) values[i] = ex;
    }
    return rollBack(prices, values, k, l, K, exercise);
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
