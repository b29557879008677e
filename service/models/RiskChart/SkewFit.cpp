// The skew fit: each expiry's five quotes solved for volatilities, a spline through them, and
// the volatilities of that expiry's positions read from it.
#include <cfloat>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/models/RiskChart/Risks.h"
#include "service/models/RiskChart/SkewSpline.h"

namespace models {
namespace RiskChart {

void Risks::calcFittedSkewSpline(const StockPtr& stock, double, double, double, const Shifts&) {
    Positions& positions = stock->m_positions;
    if (positions.empty()) return;
    LOG_INFO << "calcFittedSkewSpline";

    // The first position of each expiry key (the lowest strike, the list being sorted).
    std::map<double, std::size_t, KeyLess> reference;
    for (std::size_t i = 0; i < positions.size(); ++i) reference.emplace(positions[i].m_expiration, i);

    for (const auto& skew : stock->m_skewQuotes) {
        const double key = skew.first;
        const auto& quotes = skew.second;
        const auto found = reference.find(key);
        const Position none;
        const Position& ref = found == reference.end() ? none : positions[found->second];

        const std::vector<double> amounts(1, ref.m_dividendAmount), times(1, ref.m_dividendTime);
        const double middle = quotes[2].m_strike;
        double x[5], y[5];
        SkewSpline spline;
        std::ostringstream points;
        for (int k = 0; k < 5; ++k) {
            const auto& q = quotes[k];
            const double K = q.m_strike;
            double vol = 0.0;
            // Puts at and below the middle strike, calls above it.
            if (K <= middle)
                g_mqnCalcDll.GlobalCalcIV(vol, 'p', amounts, times, stock->m_price, K, ref.m_timeToExpiry,
                                          ref.m_interestRate, ref.m_costOfCarry, (q.m_putQuote1 + q.m_putQuote2) / 2,
                                          4, 0.0, 100, false);
            else
                g_mqnCalcDll.GlobalCalcIV(vol, 'c', amounts, times, stock->m_price, K, ref.m_timeToExpiry,
                                          ref.m_interestRate, ref.m_costOfCarry,
                                          (q.m_callQuote1 + q.m_callQuote2) / 2, ref.m_model, 0.0, 100, false);
            if (vol == 0.0) vol = 0.02;
            x[k] = K;
            y[k] = vol;
            points << "(" << K << "," << vol << "),";
            if (!spline.addNode(K, vol)) {
                std::ostringstream warn;
                warn << "[warn] Trying to add node with the same x: (" << K << "," << vol << "). Skip it.\n";
                Logging::writeUntagged(warn.str());
            }
        }
        LOG_INFO << "\nT: " << key << ", strikes: " << points.str();

        spline.build();

        std::ostringstream changes;
        for (Position& p : positions) {
            if (found == reference.end() || !sameKey(p.m_expiration, key)) continue;
            const double s = p.m_strike;
            double fitted;
            if (s <= x[0])
                fitted = y[0] * 100.0;
            else if (s >= x[4])
                fitted = y[4] * 100.0;
            else
                fitted = spline.value(s) * 100.0;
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
}

}  // namespace RiskChart
}  // namespace models
