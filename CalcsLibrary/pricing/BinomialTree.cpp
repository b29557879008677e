/*
 * Values American calls and puts on binomial trees, with a payoff object choosing the side. The
 * public functions pass their arguments on to the plain, payout or dividend tree, each of which
 * refuses a negative step count before it allocates. A tree sets the payoffs of its last layer,
 * and rollBack then works them back to the root in place. With cash dividends the tree stops at
 * the first one and prices a new tree from each node there, recursively for the rest.
 */
#include "CalcsLibrary/pricing/BinomialTree.h"

#include <cmath>
#include <stdexcept>

namespace {

void refuseNegativeSteps(int steps) {
    // Zero steps pass: the single node then takes no step and the result is the payoff at S.
    if (steps < 0) throw std::length_error("binomial tree: negative step count");
}

inline double larger(double a, double b) { return a > b ? a : b; }
struct CallPayoff {
    double operator()(double price, double K) const { return larger(price - K, 0.0); }
};
struct PutPayoff {
    double operator()(double price, double K) const { return larger(K - price, 0.0); }
};

// One step of a tree over its whole life: growth R, factors u and d, probabilities.
struct Step {
    double R, u, d, pUp, pDown;
};

// Cox-Ross-Rubinstein; a nearly flat tree (|u - d| < 1e-4) takes the even split.
Step riskNeutralStep(double r, double sigma, double t, int steps) {
    Step s;
    const double dt = t / steps;
    s.R = std::exp(r * dt);
    s.u = std::exp(sigma * std::sqrt(dt));
    s.d = 1.0 / s.u;
    s.pUp = 0.5;
    s.pDown = 0.5;
    // Guards the division by u - d. With r 0.05, sigma 0.2 and dt 0.01, u is 1.0202, d 0.9802 and
    // R 1.0005, so pUp is 0.0203 / 0.0400 = 0.5075.
    if (!(std::fabs(s.u - s.d) < 1e-4)) {
        s.pUp = (s.R - s.d) / (s.u - s.d);
        s.pDown = 1.0 - s.pUp;
    }
    return s;
}

// With a continuous payout y: growth e^((r - y) dt), discounting at r, no flat-tree test.
Step payoutStep(double r, double y, double sigma, double t, int steps) {
    Step s;
    const double dt = t / steps;
    s.R = std::exp(r * dt);
    s.u = std::exp(sigma * std::sqrt(dt));
    s.d = 1.0 / s.u;
    s.pUp = (std::exp((r - y) * dt) - s.d) / (s.u - s.d);
    s.pDown = 1.0 - s.pUp;
    return s;
}

// The prices of the `nodes` + 1 nodes of one layer, from the lowest up.
std::vector<double> layerPrices(double S, int nodes, const Step& s) {
    // Neighbours in a layer differ by one down move turned into an up move, u / d = u * u. With S
    // 100, u 1.1 and 2 steps the prices are 82.64, 100 and 121.
    const double uu = s.u * s.u;
    std::vector<double> price(nodes + 1);
    price[0] = S * std::pow(s.d, nodes);
    for (int i = 1; i <= nodes; ++i) price[i] = price[i - 1] * uu;
    return price;
}

// Rolls the values of layer `top` back to the root, exercising where that is worth more.
template <class Payoff>
double rollBack(std::vector<double>& price, std::vector<double>& value, int top, const Step& s, double K,
                Payoff payoff) {
    for (int step = top - 1; step >= 0; --step) {
        // Going up in i lets one array serve two layers: slot i + 1 still holds the later layer
        // when slot i is written. The price must be updated before the payoff is taken, as the
        // payoff belongs to the earlier layer.
        for (int i = 0; i <= step; ++i) {
            value[i] = (s.pUp * value[i + 1] + s.pDown * value[i]) / s.R;
            price[i] = s.d * price[i + 1];
            value[i] = larger(value[i], payoff(price[i], K));
        }
    }
    return value[0];
}

template <class Payoff>
double tree(double S, double K, int steps, const Step& s, Payoff payoff) {
    std::vector<double> price = layerPrices(S, steps, s);
    std::vector<double> value(steps + 1);
    for (int i = 0; i <= steps; ++i) value[i] = payoff(price[i], K);
    return rollBack(price, value, steps, s, K, payoff);
}

template <class Payoff>
double plainTree(double S, double K, double r, double sigma, double t, int steps, Payoff payoff) {
    refuseNegativeSteps(steps);
    return tree(S, K, steps, riskNeutralStep(r, sigma, t, steps), payoff);
}

template <class Payoff>
double yieldTree(double S, double K, double r, double y, double sigma, double t, int steps, Payoff payoff) {
    refuseNegativeSteps(steps);
    return tree(S, K, steps, payoutStep(r, y, sigma, t, steps), payoff);
}

template <class Payoff>
double dividendTree(double S, double K, double r, double sigma, double t, int steps, const std::vector<double>& times,
                    const std::vector<double>& amounts, Payoff payoff) {
    refuseNegativeSteps(steps);
    // With almost no volatility the result is the value of exercising now, whatever the time and
    // dividends.
    if (std::fabs(sigma) < 0.01) return payoff(S, K);
    if (times.empty()) return plainTree(S, K, r, sigma, t, steps, payoff);

    const double t1 = times[0] < t - 1e-6 ? times[0] : t;
    // A dividend moved to expiry leaves every step before it, also when t is 0.
    const double split = t1 == t ? static_cast<double>(steps) : t1 / t * steps;
    // Comes before the cast, since converting a double outside int's range is undefined; the
    // negated form also stops a NaN.
    if (!(split >= 0.0 && split <= steps)) throw std::length_error("binomial tree: dividend outside the tree");
    // Rounds down: in a year of 100 steps a dividend at 0.255 gives 25.5, so 25 steps before it
    // and 75 after.
    const int before = static_cast<int>(split);

    const Step s = riskNeutralStep(r, sigma, t, steps);
    const double D1 = amounts.at(0);

    std::vector<double> restTimes, restAmounts;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Times restart at the first dividend: 0.25 and 0.75 leave 0.5 for the trees that start at
        // 0.25.
        restTimes.push_back(times[i] - t1);
        restAmounts.push_back(amounts.at(i));
    }

    std::vector<double> price = layerPrices(S, before, s);
    std::vector<double> value(before + 1);
    for (int i = 0; i <= before; ++i) {
        // Taking a fixed amount off the prices breaks the recombining pattern, so each node needs
        // its own tree, and the work multiplies with further dividends. Holding is valued at the
        // price less the dividend, exercising at the price before it falls.
        const double alive =
            dividendTree(price[i] - D1, K, r, sigma, t - t1, steps - before, restTimes, restAmounts, payoff);
        value[i] = larger(alive, payoff(price[i], K));
    }
    return rollBack(price, value, before, s, K, payoff);
}

}  // namespace

double CalcOptionPriceBinomial(char right, double S, double X, double T, double r, double sigma, int steps,
                               const std::vector<double>& amounts, const std::vector<double>& times) {
    if (!(S > 0.0) || !(X > 0.0)) return 0.0;
    // Amounts and times swap places here; both are vectors of double, so a wrong order would still
    // compile. A right other than 'c' is priced as a put.
    if (right == 'c') return option_price_call_american_discrete_dividends_binomial(S, X, r, sigma, T, steps, times, amounts);
    return option_price_put_american_discrete_dividends_binomial(S, X, r, sigma, T, steps, times, amounts);
}

double CalcOptionPriceBinomialContinuousYield(char right, double S, double X, double T, double r, double b,
                                              double sigma, int steps) {
    // The carry b is r less the payout, so b equal to r means no payout.
    const double y = r - b;
    if (right == 'c') return option_price_call_american_binomial(S, X, r, y, sigma, T, steps);
    return option_price_put_american_binomial(S, X, r, y, sigma, T, steps);
}

double option_price_call_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                           const double& t, const int& steps) {
    return plainTree(S, K, r, sigma, t, steps, CallPayoff());
}

double option_price_put_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                          const double& t, const int& steps) {
    return plainTree(S, K, r, sigma, t, steps, PutPayoff());
}

// Only the argument count tells this from the overload without y, since the leading parameters are
// all doubles.
double option_price_call_american_binomial(const double& S, const double& K, const double& r, const double& y,
                                           const double& sigma, const double& t, const int& steps) {
    return yieldTree(S, K, r, y, sigma, t, steps, CallPayoff());
}

double option_price_put_american_binomial(const double& S, const double& K, const double& r, const double& y,
                                          const double& sigma, const double& t, const int& steps) {
    return yieldTree(S, K, r, y, sigma, t, steps, PutPayoff());
}

double option_price_call_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                              const double& sigma, const double& t, const int& steps,
                                                              const std::vector<double>& times,
                                                              const std::vector<double>& amounts) {
    return dividendTree(S, K, r, sigma, t, steps, times, amounts, CallPayoff());
}

double option_price_put_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                             const double& sigma, const double& t, const int& steps,
                                                             const std::vector<double>& times,
                                                             const std::vector<double>& amounts) {
    return dividendTree(S, K, r, sigma, t, steps, times, amounts, PutPayoff());
}
