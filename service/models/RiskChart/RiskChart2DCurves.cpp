// The chart thread of RISK_2D: each stock's curves over its price points and strikes; and what
// the calculation settles before it starts: the number of points, the order and the base prices
// of the positions.
#include <algorithm>
#include <cfloat>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/DllBridge.h"
#include "service/calc/Deadline.h"
#include "service/calc/IndexSymbol.h"
#include "service/calc/WorkBound.h"
#include "service/models/RiskChart/Risks.h"

namespace models {
namespace RiskChart {

namespace {

// The f32 of a price; beyond the f32 range (where a bare cast is undefined) it is infinite.
float toFloat(double value) {
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    // NaN fails both comparisons above and stays NaN through the cast.
    return static_cast<float>(value);
}

// One stock's positions at one price, added to the totals and, when given, to the stock's own
// target-date P&L.
void addPoint(const Risks::Positions& positions, LOCAL_INPUTS& inputs, double price, const Risks::Shifts& shifts,
              int index, double stockPrice, int shares, RISK_TOTALS& totals, std::vector<double>* ownPnl) {
    // The inputs are shared by all points of a stock and only the price changes here, while the
    // result is new for each point and gathers every position.
    inputs.m_price = price;
    LOCAL_RESULT result;
    // Counted outside the loop too, so a stock without positions still ticks once per point.
    Deadline::tick();
    for (const auto& position : positions) {
        Deadline::tick(4);  // up to four valuations
        Risks::combinedProcess(position, inputs, shifts, result);
    }
    totals.add(index, result, price, stockPrice, shares);
    // The per-strike pass gives no list; its points must not land in the curve over the price
    // grid.
    if (ownPnl) (*ownPnl)[static_cast<std::size_t>(index)] = RISK_TOTALS::targetPnl(result, price, stockPrice, shares);
}

}  // namespace

std::int64_t Risks::intervalCount(const Request& request) {
    // Widened to 64 bits so that doubling the range or adding one point cannot overflow.
    const std::int64_t range = request.m_rangePercent;
    std::int64_t n;
    // 100 stands for the automatic range and gives 10 intervals in any step mode. A range of 25
    // gives 25 intervals in mode 2, 50 in mode 1 and 25 / 2.5 = 10 otherwise.
    if (range == 100)
        n = 10;
    else if (request.m_stepMode == 2)
        n = range;
    else if (request.m_stepMode == 1)
        n = 2 * range;
    else
        n = static_cast<std::int64_t>(static_cast<double>(range) / 2.5);
    // n = -1 passes and means a chart of zero points; anything lower would turn into a huge size
    // once cast to size_t.
    if (n < -1) throw std::length_error("risk chart: negative number of points (" + std::to_string(n + 1) + ")");
    if (n + 1 > work::kMaxChartPoints)
        throw std::runtime_error("risk chart refused: " + std::to_string(n + 1) + " points, at most " +
                                 std::to_string(work::kMaxChartPoints));
    return n;
}

std::int32_t Risks::rangePercent(const Request& request) {
    if (request.m_rangePercent != 100) return request.m_rangePercent;
    // A volatility of 30 gives 30 * 5 / 15.87 = 9.45, truncated to 9 percent.
    const double range = request.m_volatility * 5 / 15.874507866387544;
    // Written as a negated range test so that NaN is refused as well. The bounds lie one outside
    // the int32 limits because the cast truncates: -2147483648.5 still becomes -2147483648.
    if (!(range > -2147483649.0 && range < 2147483648.0))
        throw std::runtime_error("risk chart refused: no automatic range for the volatility " +
                                 std::to_string(request.m_volatility));
    return static_cast<std::int32_t>(range);
}

bool Risks::sortPositions(const Position& a, const Position& b) {
    const KeyLess less;
    if (less(a.m_expiration, b.m_expiration)) return true;
    if (less(b.m_expiration, a.m_expiration)) return false;
    // Reached only when neither expiry is less, which includes two NaN keys; the strike then
    // decides.
    return less(a.m_strike, b.m_strike);
}

void Risks::recalBaseTheoForPositions(Positions& positions, const std::string& symbol, double price, bool) {
    const bool index = isIndexSymbol(symbol);
    for (auto& p : positions) {
        Deadline::tick();
        std::vector<double> amounts, times;
        // A dividend counts only if it falls no later than expiry: with 0.25 years left, one at
        // 0.30 is ignored.
        if (p.m_dividendAmount > 0.0f && p.m_timeToExpiry >= p.m_dividendTime) {
            amounts.assign(1, p.m_dividendAmount);
            times.assign(1, p.m_dividendTime);
        }
        // An index option is priced on its own underlying price, any other on the stock's price.
        // Volatility arrives in percent, so 20 becomes 0.20.
        const double S = index ? p.m_underlyingPrice : price;
        const double K = p.m_strike, r = p.m_interestRate, b = p.m_costOfCarry, v = p.m_volatility / 100.0;
        p.m_basePrice = toFloat(g_mqnCalcDll.CalcTheoPrice(p.m_model, index, p.m_nonStandard,
                                                           p.m_isPut ? 'p' : 'c', S, K, p.m_timeToExpiry, r, b, v,
                                                           amounts, times));
    }
}

void Risks::recalBaseAsMidForPositions(Positions& positions, const std::string&, double, bool) {
    for (auto& p : positions) {
        Deadline::tick();
        // Starts at 0, so a call that leaves it unset gives a base price of 0.
        double mid = 0.0;
        ExternalCalculations::getOptionMidPoint(p.m_id, mid);
        p.m_basePrice = toFloat(mid);
    }
}

void Risks::chart(const Request& request, const Shifts& shifts, RISK_TOTALS& totals) {
    // Nothing may escape a thread body, as an uncaught exception there ends the process. Stocks
    // finished before a failure keep their curves.
    try {
        for (const auto& stock : request.m_stocks) calcRiskChartByStockEx(stock, request, shifts, totals);
    } catch (const CalculationAbandoned&) {
        // The request's deadline passed: it is not answered.
    } catch (const std::exception& e) {
        LOG_ERROR << "exception: " << e.what();
    } catch (...) {
        LOG_ERROR << "unknown exception";
    }
}

void Risks::calcRiskChartByStockEx(const StockPtr& stock, const Request& request, const Shifts& shifts,
                                   RISK_TOTALS& totals) {
    const std::string& symbol = stock->m_symbol;
    const double stockPrice = stock->m_price;
    const int shares = stock->m_shares;

    LOCAL_INPUTS inputs;
    inputs.m_index = isIndexSymbol(symbol) ? 1 : 0;
    inputs.m_exerciseStyle = inputs.m_index ? 'e' : 'a';
    inputs.m_centerPrice = request.m_centerPrice == 0.0 ? stockPrice : request.m_centerPrice;
    // Centre 110 over a stock price of 100 gives 1.1, and centre / ratio leads back to the stock
    // price. A zero stock price takes 1 to avoid the division.
    inputs.m_ratio = stockPrice == 0.0 ? 1.0 : inputs.m_centerPrice / stockPrice;
    inputs.m_currentDate = request.m_currentDate;
    inputs.m_targetDate = request.m_targetDate;
    const double c = inputs.m_centerPrice;
    const std::int32_t range = rangePercent(request);

    if (request.m_fitSwitch == 1) {
        // Works through the shared stock record, which is why the greeks thread has its own
        // positions. The mid prices that follow replace the base prices for every stock, even one
        // with m_keepBasePrices set.
        calcFittedSkewSpline(stock, 0.0, 0.0, 0.0, shifts);
        recalBaseAsMidForPositions(stock->m_positions, symbol, stockPrice, false);
    }
    const Positions& positions = stock->m_positions;

    // Explicit prices, at most one per point; else the grid, clamped at 0.
    const std::size_t points = totals.points();
    std::vector<double> prices;
    if (!stock->m_prices.empty()) {
        // Prices beyond the number of points are dropped; with fewer prices, the remaining points
        // are not valued.
        prices.assign(stock->m_prices.begin(), stock->m_prices.begin() + std::min(points, stock->m_prices.size()));
    } else {
        const double w = stock->m_rangeMultiplier;
        // With c = 100, range 20, multiplier 1 and 21 points, the grid starts at 80 and the step
        // is 40 / 20 = 2, so it ends at 120. A single point has no step and sits at the lower end.
        const double step = points > 1 ? (c * range * w / 50.0) / static_cast<double>(points - 1) : 0.0;
        double x = c * (1.0 - range * w / 100.0);
        prices.reserve(points);
        // Only the stored price is clamped, not x, so later points keep their place on the grid.
        // At price 0 internalCalcs returns at once and the positions add nothing.
        for (std::size_t i = 0; i < points; ++i, x += step) prices.push_back(std::max(0.0, x));
    }

    // Full length from the start: points without an explicit price stay 0.
    std::vector<double> own(points, 0.0);
    for (std::size_t i = 0; i < prices.size(); ++i)
        addPoint(positions, inputs, prices[i], shifts, static_cast<int>(i), stockPrice, shares, totals, &own);
    totals.m_perStock.emplace_back(symbol, std::move(own));

    if (request.m_perStrikeSwitch == 0) {
        StrikeSet strikes;
        for (const auto& p : positions) strikes.insert(p.m_strike);
        RISK_TOTALS perStrike;
        // Sized only after all strikes are in, since a strike shared by several positions takes
        // one point.
        perStrike.resize(strikes.size());
        int j = 0;
        // Each strike takes the place of the chart price; j follows the set's order, which ties a
        // point to its strike.
        for (double strike : strikes) addPoint(positions, inputs, strike, shifts, j++, stockPrice, shares, perStrike, nullptr);
        totals.m_perStrike.emplace_back(symbol, std::move(perStrike));
        // Moved only after the loop that reads the strikes. Both lists grow together, so equal
        // positions in them mean the same stock.
        totals.m_strikeSets.emplace_back(symbol, std::move(strikes));
    }
}

}  // namespace RiskChart
}  // namespace models
