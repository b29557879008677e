#pragma once
// Revaluation of one option: the valuation of a record at a moment, the model and carry rules,
// theoretical value, greeks and the probability of finishing in the money. The record's own
// calcTheoBlock runs calcTheoBlock below; everything but the two record-bound steps is pure.
#include <vector>

class CBaseOptionRecord;
struct DateTime;

// The valuation at the moment now: checks, the rate, the group's implied carry, years to expiry,
// the choice of price, model and carry, three implied volatilities, value, greeks, the inputs
// used and the probability, into the record. Stops early (results untouched) at a moment or an
// expiry that is no real date, a strike or a price not above 0. Runs with the record lock held
// exclusively and the underlying's lock held shared; takes the group's lock exclusively for its
// at-the-money refresh.
void calcTheoBlock(CBaseOptionRecord& record, const DateTime& now);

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

// The carry of a revaluation: the group's implied carry b0, or the rate when b0 is not finite,
// when a European option's underlying does not use user rates, or when an American b0 is above r.
double ChooseCarryByRule(bool european, bool userRates, double b0, double r);

// Standard normal CDF by Abramowitz-Stegun 26.2.17 with the full density factor; N(0) = 0.5.
double ProbabilityNormalCdf(double z);

// Percent chance of finishing in the money. days: calendar days from now to the expiry moment;
// remaining: the part of today's 9.5-hour session still to run. Without time or deviation left
// the result is its limit: 100 when in the money at S, else 0.
double ProbabilityInTheMoney(char right, double S, double X, double r, double sigma, double days,
                             double remaining);

// The probability of the record's last valuation at the moment now (0 from 16:00 on), into
// its data block.
void calcProbability(CBaseOptionRecord* record, const DateTime& now);
