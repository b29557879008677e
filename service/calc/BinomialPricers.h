#pragma once
// The calculator's own Cox-Ross-Rubinstein trees for American options.
// They throw std::length_error for a step count outside [0, BINOMIAL_MAX_STEPS] and, with a
// dividend, for a time to expiry that is not positive or a dividend that splits the tree
// outside [0, steps]; nothing is allocated before these checks.
#include <vector>

// Largest step count the trees take (a tree costs about steps^2 / 2 node updates).
constexpr int BINOMIAL_MAX_STEPS = 100000;

double option_price_call_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                           const double& t, const int& steps);
double option_price_put_american_binomial(const double& S, const double& K, const double& r, const double& sigma,
                                          const double& t, const int& steps);
// Cash dividends: times (years, ascending) and amounts, index by index.
double option_price_call_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                              const double& sigma, const double& t, const int& steps,
                                                              const std::vector<double>& times,
                                                              const std::vector<double>& amounts);
double option_price_put_american_discrete_dividends_binomial(const double& S, const double& K, const double& r,
                                                             const double& sigma, const double& t, const int& steps,
                                                             const std::vector<double>& times,
                                                             const std::vector<double>& amounts);
