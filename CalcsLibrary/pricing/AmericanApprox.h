#pragma once
// Closed-form American values with dividends: Roll-Geske-Whaley (model 3) and the larger of
// Bjerksund-Stensland and a European value (model 4).
#include <vector>

// American call with one cash dividend D paid at t1 years. Note: r and v come before T.
double CalcOptionPriceRollGeskeWhaley(double S, double X, double r, double v, double T, double D, double t1);

// Model 4. Note: dividend times come before the amounts.
double CalcOptionPriceMaxBjerkBlack(char right, double S, double X, double T, double r, double b, double v,
                                    const std::vector<double>& times, const std::vector<double>& amounts);

// The normal CDF of the model-4 put: its 101-term series, with the limits 0 and 1 outside
// the range where the series holds.
double SeriesNormalCdf(double x);
