#pragma once
// The pricing models by number: theoretical value and greeks of the model a number names, and
// the rule that picks the model of a revaluation. Pure: no record, no market data.
#include <vector>

// Model numbers shared with the service.
enum ValuationModel : int {
    kModelBlackScholes = 0,
    kModelBinomial = 1,  // known only to the implied-volatility solver
    kModelBjerkStens = 2,
    kModelRollGeskeWhaley = 3,
    kModelMaxBjerkBlack = 4
};

// Below this many years the greeks are bounded by the option's time value.
constexpr double kShortDatedYears = 3.0 / 365.0;

// Theoretical value by model; NaN counts as 0, then the American floor (skipped for European
// options and for non-standard flag 1). Never below 0.
double calcTheoPrice(bool european, int nonStandard, int model, char right, const double& S, const double& X,
                     const double& T, const double& r, const double& b, const double& sigma,
                     const std::vector<double>& amounts, const std::vector<double>& times);

// Closed-form greeks whatever the model: delta |x100| in 0-100, gamma x100, theta per calendar
// day x100 (never positive), vega per unit of volatility, rho unscaled; tiny or non-finite greeks 0.
void calcGreeks(bool european, int nonStandard, char right, const double& S, const double& r, const double& b,
                const double& T, const double& sigma, const double& X, int model, const std::vector<double>& amounts,
                const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                double& gamma);

// The model of a revaluation: European 0; put 4; non-standard 0 when carry equals the rate
// (within 1e-6), else 2; one future dividend with a scheduled amount 3; else 2.
int ChooseModelByRule(bool european, char right, int nonStandard, double carry, double rate,
                      int futureDividendCount, double firstScheduledAmount);
