#pragma once
// Cox-Ross-Rubinstein trees for American options (model 1). The lattice is in
// pricing/BinomialLattice.h.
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

