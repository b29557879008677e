#pragma once
// Cox-Ross-Rubinstein trees for American options (model 1) and the binomial lattice for
// European and American options.
#include <vector>

// Model 1 with discrete cash dividends. Note: amounts before times.
double CalcOptionPriceBinomial(char right, double S, double X, double T, double r, double sigma, int steps,
                               const std::vector<double>& amounts, const std::vector<double>& times);
// Model 1 with a continuous carry b.
double CalcOptionPriceBinomialContinuousYield(char right, double S, double X, double T, double r, double b,
                                              double sigma, int steps);

// The trees throw std::length_error for a negative step count (before allocating) and for a
// dividend that splits the tree outside [0, steps]; std::out_of_range for fewer amounts than times.
double option_price_call_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                           const double& t, const int& steps);
double option_price_put_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                          const double& t, const int& steps);
// Continuous payout y.
double option_price_call_american_binomial(const double& S, const double& K, const double& r, const double& y,
                                           const double& sigma, const double& t, const int& steps);
double option_price_put_american_binomial(const double& S, const double& K, const double& r, const double& y,
                                          const double& sigma, const double& t, const int& steps);
// Cash dividends: times (years, ascending) before amounts.
double option_price_call_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                              const double& sigma, const double& t, const int& steps,
                                                              const std::vector<double>& times,
                                                              const std::vector<double>& amounts);
double option_price_put_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                             const double& sigma, const double& t, const int& steps,
                                                             const std::vector<double>& times,
                                                             const std::vector<double>& amounts);

// The lattice's inputs, in this order.
struct Ivar {
    double S;
    double X;
    double T;
    double sigma;
    double r;
};

// Returned by option_price instead of a value when it cannot price (its message is on stderr).
constexpr double LATTICE_ERROR = -1.0;
// Largest node count the lattice takes (cost grows with its square).
constexpr long LATTICE_MAX_NODES = 100001;

// n nodes (n - 1 steps); type 0/1 European call/put, 2/3 American call/put; method 0
// Cox-Ross-Rubinstein, 1 Jarrow-Rudd.
double option_price(Ivar in, long n, int type, int method);
