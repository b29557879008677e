/*
 * Prices an option on a recombining binomial lattice held in one array of nodes. The method sets
 * the up and down factors and the probability, the last layer gets its payoffs, and a backward
 * pass leaves the option's value in node 0. A bad method, node count or type is reported on stderr
 * and returns LATTICE_ERROR.
 */
#include "CalcsLibrary/pricing/BinomialLattice.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Models {

namespace {

inline double larger(double a, double b) { return a > b ? a : b; }

void writeError(const char* text) {
    // A plain write, not the log.
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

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
    // One node takes no step (the payoff at S); none or more than the bound is refused like a failed allocation.
    Node* node = (n >= 1 && n <= LATTICE_MAX_NODES)
                     ? static_cast<Node*>(std::malloc(static_cast<std::size_t>(n + 1) * sizeof(Node)))
                     : nullptr;
    if (node == nullptr) {
        writeError("ERROR: failure of malloc()\n");
        return LATTICE_ERROR;
    }

    // Node k has k up moves and n - 1 - k down moves. With one node dt is T / 0, but both powers
    // have exponent 0 and give 1, so the price is exactly S.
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
            // Undoes the last up move of node k + 1, which is read before the next pass of k
            // overwrites it. With S = 100 and factors 1.1 and 1 / 1.1, the middle node of three,
            // 100, gives 90.91 for the lower of two.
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

}  // namespace Models
