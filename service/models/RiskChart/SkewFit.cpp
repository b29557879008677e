// The skew fit: each expiry's five quotes solved for volatilities, a spline through them, and
// the volatilities of that expiry's positions read from it.
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Deadline.h"
#include "service/models/RiskChart/Risks.h"
#include "service/models/RiskChart/SkewSpline.h"

namespace models {
namespace RiskChart {

namespace {

using Position = Risks::Position;
using Quotes = std::array<VO::RiskChart::v3::SkewPoint, 5>;

// The first position of each expiry key (the lowest strike, the list being sorted).
std::map<double, std::size_t, KeyLess> referencePositions(const Risks::Positions& positions) {
    std::map<double, std::size_t, KeyLess> reference;
    for (std::size_t i = 0; i < positions.size(); ++i) reference.emplace(positions[i].m_expiration, i);
    return reference;
}

// The volatility of one quote, solved on the reference position's terms: a put at and below the
// middle strike, a call above it. A quote the solver cannot fit takes 2 percent.
double solveQuote(const VO::RiskChart::v3::SkewPoint& q, double middle, double stockPrice, const Position& ref,
                  const std::vector<double>& amounts, const std::vector<double>& times) {
    const double K = q.m_strike;
    // A solve can take milliseconds: the clock is read before each.
    Deadline::tick(Deadline::kTicksPerCheck);
    double vol = 0.0;
    if (K <= middle)
        g_mqnCalcDll.GlobalCalcIV(vol, 'p', amounts, times, stockPrice, K, ref.m_timeToExpiry, ref.m_interestRate,
                                  ref.m_costOfCarry, (q.m_putQuote1 + q.m_putQuote2) / 2, 4, 0.0, 100, false);
    else
        g_mqnCalcDll.GlobalCalcIV(vol, 'c', amounts, times, stockPrice, K, ref.m_timeToExpiry, ref.m_interestRate,
                                  ref.m_costOfCarry, (q.m_callQuote1 + q.m_callQuote2) / 2, ref.m_model, 0.0, 100,
                                  false);
    return vol == 0.0 ? 0.02 : vol;
}

// One expiry's five quotes solved and the spline through them, built; the five points as
// recorded, also those the spline skips for a repeated strike.
struct FittedSkew {
    double x[5], y[5];
    SkewSpline spline;
};

void fitQuotes(double key, const Quotes& quotes, double stockPrice, const Position& ref, FittedSkew& fit) {
    const std::vector<double> amounts(1, ref.m_dividendAmount), times(1, ref.m_dividendTime);
    const double middle = quotes[2].m_strike;
    std::ostringstream points;
    for (int k = 0; k < 5; ++k) {
        const double K = quotes[k].m_strike;
        const double vol = solveQuote(quotes[k], middle, stockPrice, ref, amounts, times);
        fit.x[k] = K;
        fit.y[k] = vol;
        points << "(" << K << "," << vol << "),";
        if (!fit.spline.addNode(K, vol)) {
            std::ostringstream warn;
            warn << "[warn] Trying to add node with the same x: (" << K << "," << vol << "). Skip it.\n";
            Logging::writeUntagged(warn.str());
        }
    }
    LOG_INFO << "\nT: " << key << ", strikes: " << points.str();
    fit.spline.build();
}

// The fitted volatility at a strike: flat beyond the first and the fifth quote, the spline
// between them.
double fittedVolatility(const FittedSkew& fit, double s) {
    if (s <= fit.x[0]) return fit.y[0] * 100.0;
    if (s >= fit.x[4]) return fit.y[4] * 100.0;
    return fit.spline.value(s) * 100.0;
}

// Every position of the key takes its fitted volatility, logged with the old one.
void rewriteVolatilities(double key, const FittedSkew& fit, Risks::Positions& positions) {
    std::ostringstream changes;
    for (Position& p : positions) {
        if (!sameKey(p.m_expiration, key)) continue;
        const double s = p.m_strike;
        const double fitted = fittedVolatility(fit, s);
        const float old = p.m_volatility;
        // Quotes out of strike order can leave the spline without a value: keep the old one.
        if (std::isfinite(fitted) && std::fabs(fitted) <= FLT_MAX) {
            p.m_volatility = static_cast<float>(fitted);
        } else {
            LOG_WARNING << "calcFittedSkewSpline: no finite volatility at strike " << s << " (" << fitted
                        << "), kept " << old;
        }
        changes << "\n" << s << (p.m_isPut ? " p" : " c") << " => " << old << " -> " << p.m_volatility;
    }
    LOG_INFO << changes.str();
}

}  // namespace

void Risks::calcFittedSkewSpline(const StockPtr& stock, double, double, double, const Shifts&) {
    Positions& positions = stock->m_positions;
    if (positions.empty()) return;
    LOG_INFO << "calcFittedSkewSpline";
    const std::map<double, std::size_t, KeyLess> reference = referencePositions(positions);
    for (const auto& skew : stock->m_skewQuotes) {
        const double key = skew.first;
        const auto found = reference.find(key);
        // A key no position holds is solved on a position of zeros, and changes nothing.
        const Position none;
        FittedSkew fit;
        fitQuotes(key, skew.second, stock->m_price, found == reference.end() ? none : positions[found->second], fit);
        rewriteVolatilities(key, fit, positions);
    }
}

}  // namespace RiskChart
}  // namespace models
