#pragma once
// The two-dimensional risk chart: position valuation, skew fit, the chart thread and the base
// prices of its positions. Static functions only; every call works on what it is given.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "service/models/RiskChart/RiskTotals.h"
#include "service/protocol/RiskChart2DPackets.h"

namespace models {
namespace RiskChart {

class Risks {
public:
    using Request = Packets::Incoming::RiskChart2DInputsPacket;
    using Shifts = decltype(Request::m_volShifts);
    using StockPtr = boost::shared_ptr<VO::RiskChart::PerStockInfo>;
    using Position = VO::v3::PositionVO;
    using Positions = std::vector<Position>;

    // ---- one position at one point (current pass, then target pass) ----
    static void combinedProcess(const Position& position, const LOCAL_INPUTS& inputs, const Shifts& shifts,
                                LOCAL_RESULT& result);
    static void internalCalcs(const Position& position, const LOCAL_INPUTS& inputs, LOCAL_RESULT& result,
                              double shift, double& exercisedShares, double& exercisedCost, VO::GreeksVO& greeks,
                              VO::GreeksVO& greeksUp, VO::GreeksVO& greeksDown, double& pnl, bool currentPass,
                              bool targetPass);

    // ---- skew fit: the stock's position volatilities from its skew quotes ----
    // The three numbers and the map are not read. Throws std::runtime_error when a spline
    // cannot be built.
    static void calcFittedSkewSpline(const StockPtr& stock, double, double, double, const Shifts&);

    // ---- the chart ----
    // The chart thread: every stock in order until one fails.
    static void chart(const Request& request, const Shifts& shifts, RISK_TOTALS& totals);
    static void calcRiskChartByStockEx(const StockPtr& stock, const Request& request, const Shifts& shifts,
                                       RISK_TOTALS& totals);

    // The number of grid intervals n (the curves have n + 1 points), computed in 64 bits.
    // Throws std::length_error below -1 and std::runtime_error above work::kMaxChartPoints - 1.
    static std::int64_t intervalCount(const Request& request);
    // The range in percent; the automatic one (100) from the volatility. Throws
    // std::runtime_error when that does not convert to a 32-bit integer.
    static std::int32_t rangePercent(const Request& request);

    // ---- base prices and order ----
    // Base prices become model values at `price` (an index's at each position's own price).
    static void recalBaseTheoForPositions(Positions& positions, const std::string& symbol, double price, bool);
    // Base prices become the library's mid prices; 0 for an option it does not know.
    static void recalBaseAsMidForPositions(Positions& positions, const std::string&, double, bool);
    // Ascending expiry key, then ascending strike; NaN after every number.
    static bool sortPositions(const Position& a, const Position& b);
};

}  // namespace RiskChart
}  // namespace models
