#pragma once
// Test aid: the option calculator's binomial values, written apart from the service's code so that
// the calculator's reference rows can be regenerated and checked. Textbook Cox-Ross-Rubinstein
// trees for American options (plain, and with cash dividends where each node at the first
// dividend starts a fresh tree for the time after it) and the European lattice with n nodes.
// Each spells out its arithmetic in the order the calculator's pricers define it, so the values
// agree to the bit.
#include <algorithm>
#include <cmath>
#include <vector>

namespace reftrees {

// Exercise value of a call ('c') or put ('p') at price S, which may be negative.
inline double exercise(char right, double S, double K) { return right == 'c' ? S - K : K - S; }

// One step of the tree: up u, down d = 1 / u, growth R per step, and the chances of going up and down.
struct Step {
    double R, u, d, pUp, pDown;
};

inline Step crrStep(double r, double sigma, double dt) {
    Step s;
    s.R = std::exp(r * dt);
    s.u = std::exp(sigma * std::sqrt(dt));
    s.d = 1 / s.u;
    // A spread too narrow (or of the wrong sign) for the risk-neutral chance: even chances.
    if (s.u - s.d < 0.0001) {
        s.pUp = s.pDown = 0.5;
    } else {
        s.pUp = (s.R - s.d) / (s.u - s.d);
        s.pDown = 1 - s.pUp;
    }
    return s;
}

// The node prices k steps from now: the lowest S d^k, each next one u u higher.
inline std::vector<double> nodePrices(double S, const Step& s, int k) {
    std::vector<double> prices(k + 1);
    prices[0] = S * std::pow(s.d, k);
    for (int i = 1; i <= k; ++i) prices[i] = prices[i - 1] * s.u * s.u;
    return prices;
}

// Rolls values at step k back to now, exercising early where that is worth strictly more.
inline double rollBackAmerican(char right, double K, const Step& s, std::vector<double> prices,
                               std::vector<double> values, int k) {
    const double discount = 1 / s.R;
    for (int step = k - 1; step >= 0; --step) {
        for (int i = 0; i <= step; ++i) {
            values[i] = (s.pDown * values[i] + s.pUp * values[i + 1]) * discount;
            prices[i] = s.d * prices[i + 1];
            const double early = exercise(right, prices[i], K);
            if (early > values[i]) values[i] = early;
        }
    }
    return values[0];
}

// American option on a tree of `steps` steps over t years.
inline double americanTree(char right, double S, double K, double r, double sigma, double t, int steps) {
    const Step s = crrStep(r, sigma, t / steps);
    const std::vector<double> prices = nodePrices(S, s, steps);
    std::vector<double> values(steps + 1);
    for (int i = 0; i <= steps; ++i) values[i] = std::max(exercise(right, prices[i], K), 0.0);
    return rollBackAmerican(right, K, s, prices, values, steps);
}

// American option with cash dividends at `times` (years, ascending) of `amounts`. The steps are
// spread over the whole life; the node prices at the first dividend are the cum-dividend prices,
// and the option alive there is worth a tree on the price less the dividend for the time left.
inline double americanDividendTree(char right, double S, double K, double r, double sigma, double t, int steps,
                                   const std::vector<double>& times, const std::vector<double>& amounts) {
    if (times.empty()) return americanTree(right, S, K, r, sigma, t, steps);
    const double t1 = times[0] < t - 0.000001 ? times[0] : t;  // at or after expiry: at expiry
    const Step s = crrStep(r, sigma, t / steps);
    std::vector<double> laterTimes, laterAmounts;
    for (std::size_t i = 1; i < times.size(); ++i) {
        laterTimes.push_back(times[i] - t1);
        laterAmounts.push_back(amounts[i]);
    }
    const int k = static_cast<int>(t1 / t * steps);
    const std::vector<double> prices = nodePrices(S, s, k);
    std::vector<double> values(k + 1);
    for (int i = 0; i <= k; ++i) {
        const double alive = americanDividendTree(right, prices[i] - amounts[0], K, r, sigma, t - t1, steps - k,
                                                  laterTimes, laterAmounts);
        values[i] = std::max(alive, exercise(right, prices[i], K));
    }
    return rollBackAmerican(right, K, s, prices, values, k);
}

// European option on the lattice of `nodes` nodes (nodes - 1 steps); the price at terminal node
// j is S up^j down^(steps - j).
inline double europeanLattice(char right, double S, double X, double T, double sigma, double r, long nodes) {
    const long steps = nodes - 1;
    const double dt = T / steps;
    const double up = std::exp(sigma * std::sqrt(dt)), down = 1 / up;
    const double p = (std::exp(r * dt) - down) / (up - down);
    const double discount = std::exp(-r * dt);
    std::vector<double> values(nodes);
    for (long j = 0; j < nodes; ++j) {
        const double price = S * std::pow(up, j) * std::pow(down, steps - j);
        values[j] = std::max(exercise(right, price, X), 0.0);
    }
    for (long step = steps; step > 0; --step)
        for (long j = 0; j < step; ++j) values[j] = std::max((p * values[j + 1] + (1 - p) * values[j]) * discount, 0.0);
    return values[0];
}

}  // namespace reftrees
