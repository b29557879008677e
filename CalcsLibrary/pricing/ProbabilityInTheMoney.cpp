/*
 * Measures how many standard deviations the log strike lies from the mean log price at expiry and
 * turns that into a percentage through the normal CDF, the upper tail for a call and the lower for
 * a put.
 */
#include "CalcsLibrary/pricing/ProbabilityInTheMoney.h"

#include <cmath>

double ProbabilityNormalCdf(double z) {
    if (z == 0.0)
        return 0.5;
    const double t = 1.0 / (1.0 + 0.2316419 * std::fabs(z));
    const double poly =
        t * (0.31938153 + t * (-0.356563782 + t * (1.781477937 + t * (-1.821255978 + t * 1.330274429))));
    const double upper = 1.0 - 0.3989422804014327 * std::exp(-z * z / 2.0) * poly;
    // The polynomial was evaluated at |z|, so symmetry gives the negative side: about 0.8413 at 1
    // and 0.1587 at -1.
    return z > 0.0 ? upper : 1.0 - upper;
}

double ProbabilityInTheMoney(char right, double S, double X, double r, double sigma, double days,
                             double remaining) {
    const double years = (days + remaining) / 365.0;
    const double deviation = sigma * std::sqrt(years);
    // Written as negations so that NaN also takes this branch.
    if (!(years > 0.0) || !(deviation > 0.0)) {
        // Nothing left to move: in the money at S or not.
        const bool inTheMoney = right == 'c' ? S > X : S < X;
        return inTheMoney ? 100.0 : 0.0;
    }
    const double mean = std::log(S) + 0.5 * (r - sigma * sigma) * days / 365.0;
    const double z = (std::log(X) - mean) / deviation;
    const double below = ProbabilityNormalCdf(z);
    const double percent = right == 'c' ? (1.0 - below) * 100.0 : below * 100.0;
    return std::isnan(percent) ? 0.0 : percent;
}
