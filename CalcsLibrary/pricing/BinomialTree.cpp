#include "pricing/BinomialTree.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void refuseNegativeSteps(int steps) {
    if (steps < 0) throw std::length_error("binomial tree: negative step count");
}

inline double larger(double a, double b) { return a > b ? a : b; }
struct CallPayoff {
    double operator()(double price, double K) const { return larger(price - K, 0.0); }
};
struct PutPayoff {
    double operator()(double price, double K) const { return larger(K - price, 0.0); }
};

template <class Payoff>
double plainTree(double S, double K, double r, double sigma, double t, int steps, Payoff payoff) {
    refuseNegativeSteps(steps);
    const double dt = t / steps;
    const double R = std::exp(r * dt);
    const double u = std::exp(sigma * std::sqrt(dt));
    const double d = 1.0 / u;
    double pUp = 0.5, pDown = 0.5;
    if (!(std::fabs(u - d) < 1e-4)) {
        pUp = (R - d) / (u - d);
        pDown = 1.0 - pUp;
    }
    const double uu = u * u;
    std::vector<double> price(steps + 1), value(steps + 1);
    price[0] = S * std::pow(d, steps);
    for (int i = 1; i <= steps; ++i) price[i] = price[i - 1] * uu;
    for (int i = 0; i <= steps; ++i) value[i] = payoff(price[i], K);
    for (int step = steps - 1; step >= 0; --step) {
        for (int i = 0; i <= step; ++i) {
            value[i] = (pUp * value[i + 1] + pDown * value[i]) / R;
            price[i] = d * price[i + 1];
            value[i] = larger(value[i], payoff(price[i], K));
        }
    }
    return value[0];
}

template <class Payoff>
double yieldTree(double S, double K, double r, double y, double sigma, double t, int steps, Payoff payoff) {
    refuseNegativeSteps(steps);
    const double dt = t / steps;
    const double R = std::exp(r * dt);
    const double u = std::exp(sigma * std::sqrt(dt));
    const double d = 1.0 / u;
    const double pUp = (std::exp((r - y) * dt) - d) / (u - d);
    const double pDown = 1.0 - pUp;
    const double uu = u * u;
    std::vector<double> price(steps + 1), value(steps + 1);
    price[0] = S * std::pow(d, steps);
    for (int i = 1; i <= steps; ++i) price[i] = price[i - 1] * uu;
    for (int i = 0; i <= steps; ++i) value[i] = payoff(price[i], K);
    for (int step = steps - 1; step >= 0; --step) {
        for (int i = 0; i <= step; ++i) {
            value[i] = (pUp * value[i + 1] + pDown * value[i]) / R;
            price[i] = d * price[i + 1];
            value[i] = larger(value[i], payoff(price[i], K));
        }
    }
    return value[0];
}

template <class Payoff>
double dividendTree(double S, double K, double r, double sigma, double t, int steps, const std::vector<double>& times,
                    const std::vector<double>& amounts, Payoff payoff) {
    refuseNegativeSteps(steps);
    if (std::fabs(sigma) < 0.01) return payoff(S, K);
    if (times.empty()) return plainTree(S, K, r, sigma, t, steps, payoff);

    const double t1 = times[0] < t - 1e-6 ? times[0] : t;
    // A dividend moved to expiry leaves every step before it, also when t is 0.
    const double split = t1 == t ? static_cast<double>(steps) : t1 / t * steps;
    if (!(split >= 0.0 && split <= steps)) throw std::length_error("binomial tree: dividend outside the tree");
    const int before = static_cast<int>(split);

    const double dt = t / steps;
    const double R = std::exp(r * dt);
    const double u = std::exp(sigma * std::sqrt(dt));
    const double d = 1.0 / u;
    double pUp = 0.5, pDown = 0.5;
    if (!(std::fabs(u - d) < 1e-4)) {
        pUp = (R - d) / (u - d);
        pDown = 1.0 - pUp;
    }
    const double D1 = amounts.at(0);

    std::vector<double> restTimes, restAmounts;
    for (std::size_t i = 1; i < times.size(); ++i) {
        restTimes.push_back(times[i] - t1);
        restAmounts.push_back(amounts.at(i));
    }

    const double uu = u * u;
    std::vector<double> price(before + 1), value(before + 1);
    price[0] = S * std::pow(d, before);
    for (int i = 1; i <= before; ++i) price[i] = price[i - 1] * uu;
    for (int i = 0; i <= before; ++i) {
        const double alive =
            dividendTree(price[i] - D1, K, r, sigma, t - t1, steps - before, restTimes, restAmounts, payoff);
        value[i] = larger(alive, payoff(price[i], K));
    }
    for (int step = before - 1; step >= 0; --step) {
        for (int i = 0; i <= step; ++i) {
            value[i] = (pUp * value[i + 1] + pDown * value[i]) / R;
            price[i] = d * price[i + 1];
            value[i] = larger(value[i], payoff(price[i], K));
        }
    }
    return value[0];
}

void writeError(const char* text) {
    // A plain write, not the log.
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

double CalcOptionPriceBinomial(char right, double S, double X, double T, double r, double sigma, int steps,
                               const std::vector<double>& amounts, const std::vector<double>& times) {
    if (!(S > 0.0) || !(X > 0.0)) return 0.0;
    if (right == 'c') return option_price_call_american_discrete_dividends_binomial(S, X, r, sigma, T, steps, times, amounts);
    return option_price_put_american_discrete_dividends_binomial(S, X, r, sigma, T, steps, times, amounts);
}

double CalcOptionPriceBinomialContinuousYield(char right, double S, double X, double T, double r, double b,
                                              double sigma, int steps) {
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

double option_price(Ivar in, long n, int type, int method) {
    double up, down, p;
    // In floating point: n - 1 must not overflow for any node count, even one refused below.
    const double dt = in.T / (static_cast<double>(n) - 1.0);
    if (method == 0) {
        up = std::exp(in.sigma * std::sqrt(dt));
        down = 1.0 / up;
        p = (std::exp(in.r * dt) - down) / (up - down);
    } else if (method == 1) {
        const double drift = (in.r - in.sigma * in.sigma / 2.0) * dt;
        up = std::exp(drift + in.sigma * std::sqrt(dt));
        down = std::exp(drift - in.sigma * std::sqrt(dt));
        p = 0.5;
    } else {
        writeError("ERROR: invalid method specified\n");
        return LATTICE_ERROR;
    }
    const double discount = std::exp(-in.r * dt);

    struct Node {
        double price;
        double value;
    };
    // Fewer than two nodes take no step; beyond the bound the block is refused like a failed allocation.
    Node* node = (n >= 2 && n <= LATTICE_MAX_NODES)
                     ? static_cast<Node*>(std::malloc(static_cast<std::size_t>(n + 1) * sizeof(Node)))
                     : nullptr;
    if (node == nullptr) {
        writeError("ERROR: failure of malloc()\n");
        return LATTICE_ERROR;
    }

    for (long k = 0; k < n; ++k) node[k].price = in.S * std::pow(up, k) * std::pow(down, n - 1 - k);
    for (long k = 0; k < n; ++k) {
        if (type == 0 || type == 2) {
            node[k].value = larger(node[k].price - in.X, 0.0);
        } else if (type == 1 || type == 3) {
            node[k].value = larger(in.X - node[k].price, 0.0);
        } else {
            std::free(node);
            writeError("ERROR: invalid option type\n");
            return LATTICE_ERROR;
        }
    }

    for (long step = n - 2; step >= 0; --step) {
        for (long k = 0; k <= step; ++k) {
            const double price = node[k + 1].price / up;
            const double c = (p * node[k + 1].value + (1.0 - p) * node[k].value) * discount;
            double v = larger(c, 0.0);
            if (type == 2) v = larger(v, price - in.X);
            if (type == 3) v = larger(v, in.X - price);
            node[k].price = price;
            node[k].value = v;
        }
    }
    const double result = node[0].value;
    std::free(node);
    return result;
}
