#pragma once
// The binomial lattice for European and American options with Cox-Ross-Rubinstein or
// Jarrow-Rudd parameters. One source, built into both deliverables: the library has no caller
// of it, the service's option calculator prices with it.

namespace Models {

// The lattice's inputs, in this order.
struct Ivar {
    double S;
    double X;
    double T;
    double sigma;
    double r;
};

// Returned instead of a value when the lattice cannot price (its message is on stderr).
constexpr double LATTICE_ERROR = -1.0;
// Largest node count the lattice takes (cost grows with its square).
constexpr long LATTICE_MAX_NODES = 100001;

// n nodes (n - 1 steps, 1 <= n <= LATTICE_MAX_NODES; one node is the payoff at S); type 0/1
// European call/put, 2/3 American call/put; method 0 Cox-Ross-Rubinstein, 1 Jarrow-Rudd. Never
// ends the process.
double option_price(Ivar in, long n, int type, int method);

}  // namespace Models
