#pragma once
// Working records of the two-dimensional risk chart: one price point's inputs, one stock's
// results at that point, and the 24 curves they add up to.
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/protocol/KeyOrder.h"
#include "service/protocol/RiskChartPackets.h"

namespace models {
namespace RiskChart {

// One price point of one stock.
struct LOCAL_INPUTS {
    double m_centerPrice = 0.0;  // the request's centre price, or the stock's own price
    double m_price = 0.0;        // the underlying price of this point
    unsigned char m_index = 0;   // the stock is an index
    char m_exerciseStyle = 'a';  // 'e' for an index
    double m_currentDate = 0.0;  // ms since 1970
    double m_targetDate = 0.0;   // ms since 1970
    double m_ratio = 1.0;        // centre / stock price, 1.0 for a stock price of 0
};

// One stock's positions added up at one point, all zero to start with.
struct LOCAL_RESULT {
    VO::GreeksVO m_greeks0;  // current
    VO::GreeksVO m_greeks1;  // target date, volatility x (1 + shift)
    VO::GreeksVO m_greeks2;  // target date, volatility x (1 - shift)
    VO::GreeksVO m_greeks3;  // target date, own volatility
    double m_pnl0 = 0.0;
    double m_exercisedShares0 = 0.0;
    double m_exercisedCost0 = 0.0;
    double m_exercisedShares3 = 0.0;
    double m_exercisedCost3 = 0.0;
    double m_pnl3 = 0.0;
    double m_pnl1 = 0.0;
    double m_pnl2 = 0.0;
};

using StrikeSet = std::set<double, KeyLess>;

// Curve k = 6 s + m holds measure m (P&L, delta, gamma, theta, rho, vega) in scenario s
// (current; target up; target down; target at the own volatility).
struct RISK_TOTALS {
    static constexpr int kCurves = 24;

    std::array<std::vector<double>, kCurves> m_curves;
    // Each stock's target-date P&L (curve 18 of its own totals), the one of its curves sent.
    std::vector<std::pair<std::string, std::vector<double>>> m_perStock;
    std::vector<std::pair<std::string, RISK_TOTALS>> m_perStrike;
    std::vector<std::pair<std::string, StrikeSet>> m_strikeSets;

    // Every curve gets n points; added points are 0.0.
    void resize(std::size_t n);
    std::size_t points() const { return m_curves[0].size(); }
    // One stock's result at point `index` (below points()): price p, stock price S0, shares h.
    void add(int index, const LOCAL_RESULT& result, double price, double stockPrice, int shares);
    // What add adds at one point to curve 18, the target-date P&L, starting from 0.
    static double targetPnl(const LOCAL_RESULT& result, double price, double stockPrice, int shares);
};

}  // namespace RiskChart
}  // namespace models
