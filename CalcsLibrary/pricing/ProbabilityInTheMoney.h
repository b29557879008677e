#pragma once
// The chance that an option finishes in the money, from a lognormal price at expiry.

// Standard normal CDF by Abramowitz-Stegun 26.2.17 with the full density factor; N(0) = 0.5.
double ProbabilityNormalCdf(double z);

// Percent chance of finishing in the money. days: calendar days from now to the expiry moment;
// remaining: the part of today's 9.5-hour session still to run. Without time or deviation left
// the result is its limit: 100 when in the money at S, else 0.
double ProbabilityInTheMoney(char right, double S, double X, double r, double sigma, double days,
                             double remaining);
