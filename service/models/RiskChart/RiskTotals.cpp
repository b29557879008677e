/*
 * Sums per-stock results into the 24 chart curves, one price point per call. The curves must be
 * sized by resize before add, which indexes them unchecked and accumulates, so repeated calls at
 * one point sum up. targetPnl repeats add's arithmetic for curve 18 without touching the curves,
 * so the two must change together.
 */
#include "service/models/RiskChart/RiskTotals.h"

#include <cmath>

namespace models {
namespace RiskChart {

namespace {

// Options exercised into shares are valued at the point's price.
double exercisedPnl(double price, double cost, double shares) { return (price - cost / shares) * shares; }

}  // namespace

void RISK_TOTALS::resize(std::size_t n) {
    for (auto& curve : m_curves) curve.resize(n, 0.0);
}

void RISK_TOTALS::add(int index, const LOCAL_RESULT& r, double price, double stockPrice, int shares) {
    const std::size_t i = static_cast<std::size_t>(index);
    const double sharesPnl = (price - stockPrice) * shares;

    // Zero shares would divide by zero in exercisedPnl. With price 110, cost 1000 and 10 shares it
    // adds (110 - 100) * 10 = 100.
    if (r.m_exercisedShares0 != 0.0)
        m_curves[0][i] += exercisedPnl(price, r.m_exercisedCost0, r.m_exercisedShares0);
    // The three target-date scenarios share one exercised result.
    if (r.m_exercisedShares3 != 0.0) {
        const double exercised = exercisedPnl(price, r.m_exercisedCost3, r.m_exercisedShares3);
        m_curves[6][i] += exercised;
        m_curves[12][i] += exercised;
        m_curves[18][i] += exercised;
    }

    // A current P&L under 0.001 in size, or NaN, counts as 0; the target ones are added
    // unfiltered.
    m_curves[0][i] += (std::fabs(r.m_pnl0) >= 0.001 ? r.m_pnl0 : 0.0) + sharesPnl;
    m_curves[6][i] += r.m_pnl1 + sharesPnl;
    m_curves[12][i] += r.m_pnl2 + sharesPnl;
    m_curves[18][i] += r.m_pnl3 + sharesPnl;

    const VO::GreeksVO* greeks[4] = {&r.m_greeks0, &r.m_greeks1, &r.m_greeks2, &r.m_greeks3};
    for (int s = 0; s < 4; ++s) {
        const VO::GreeksVO& g = *greeks[s];
        // Each share held adds 1 to delta and nothing to the other greeks; s = 2 writes curves 13
        // to 17.
        m_curves[6 * s + 1][i] += g.m_delta + shares;
        m_curves[6 * s + 2][i] += g.m_gamma;
        m_curves[6 * s + 3][i] += g.m_theta;
        m_curves[6 * s + 4][i] += g.m_rho;
        m_curves[6 * s + 5][i] += g.m_vega;
    }
}

double RISK_TOTALS::targetPnl(const LOCAL_RESULT& r, double price, double stockPrice, int shares) {
    double pnl = 0.0;
    if (r.m_exercisedShares3 != 0.0) pnl += exercisedPnl(price, r.m_exercisedCost3, r.m_exercisedShares3);
    pnl += r.m_pnl3 + (price - stockPrice) * shares;
    return pnl;
}

}  // namespace RiskChart
}  // namespace models
