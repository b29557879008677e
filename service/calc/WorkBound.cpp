// The work of each request family, weighted call by call as the calculation will make its calls,
// counted from the request alone. Every count saturates: a request past any bound stays past it.
#include "service/calc/WorkBound.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "service/protocol/KeyOrder.h"
#include "service/protocol/RiskChart2DPackets.h"
#include "service/protocol/RiskChartPackets.h"

namespace work {

namespace {

using Position = VO::v3::PositionVO;
using Positions = std::vector<Position>;

// Nanoseconds at the slowest inputs found, a quarter added (bench/service/ValuationCostBench.cpp).
const CallCost kFree = {30, 110};
const CallCost kBlackScholes = {75, 180};
const CallCost kBjerkStens = {500, 450};
const CallCost kRollGeskeWhaleyCall = {5500, 7400};
const CallCost kMaxBjerkBlackCall = {420, 900};
const CallCost kMaxBjerkBlackPut = {700, 1400};

// One model value inside the solver.
constexpr Nanos kSolveBlackScholes = 46;
constexpr Nanos kSolveTree = 353000;  // 100 steps with the dividend after about a third of them

Nanos pairCost(const Position& p) {
    const CallCost& c = callCost(p.m_model, p.m_isPut ? 'p' : 'c');
    return c.value + c.greeks;
}

Nanos valueCost(const Position& p) { return callCost(p.m_model, p.m_isPut ? 'p' : 'c').value; }

template <class Cost>
Nanos sum(const Positions& positions, Cost cost) {
    Nanos total = 0;
    for (const Position& p : positions) total = saturatingSum(total, cost(p));
    return total;
}

}  // namespace

const CallCost& callCost(int model, char right) {
    switch (model) {
    case 0: return kBlackScholes;
    case 2: return kBjerkStens;
    case 3: return right == 'c' ? kRollGeskeWhaleyCall : kFree;
    case 4: return right == 'p' ? kMaxBjerkBlackPut : kMaxBjerkBlackCall;
    default: return kFree;
    }
}

Nanos solveCost(int model, char right) {
    Nanos value = kSolveBlackScholes;
    switch (model) {
    case 1: value = kSolveTree; break;
    case 2: value = kBjerkStens.value; break;
    case 3: value = right == 'c' ? kRollGeskeWhaleyCall.value : kSolveBlackScholes; break;
    case 4: value = callCost(4, right).value; break;
    default: break;
    }
    return kSolveEvaluations * value;
}

Nanos riskTableWork(const Packets::Incoming::RiskTableDataInputsPacket& request) {
    // Each level: the list's value at each volatility column, then each position's greeks at each;
    // away from the current date each list value and the greeks look every time to expiry up.
    const Nanos columns = request.m_volShift != 0.0f ? 3 : 1;
    const bool lookUps = request.m_valuationDate != request.m_currentDate;
    const Nanos perLevel = saturatingSum(kLevelCost, sum(request.m_positions, [&](const Position& p) {
        return columns * pairCost(p) + (lookUps ? (columns + 1) * kYearsCost : 0);
    }));
    const Nanos basePrices = request.m_keepBasePrices ? 0 : sum(request.m_positions, valueCost);
    return saturatingSum(saturatingProduct(request.m_priceLevels.size(), perLevel), basePrices);
}

Nanos riskChartWork(const Packets::Incoming::RiskChartDataPacket& request) {
    // 21 prices x 8 dates of values, the base price, and a time to expiry per date column.
    auto set = [&](const Positions& positions) {
        return sum(positions, [&](const Position& p) {
            return (21 * 8 + (request.m_keepBasePrices ? 0 : 1)) * valueCost(p) + 8 * kYearsCost;
        });
    };
    return saturatingSum(set(request.m_positions1), set(request.m_positions2));
}

Nanos greeksByExpirationWork(const Packets::Incoming::GreeksByExpirationPacket& request) {
    const bool lookUps = request.m_valuationDate != request.m_currentDate;
    return sum(request.m_positions, [&](const Position& p) { return pairCost(p) + (lookUps ? kYearsCost : 0); });
}

namespace {

using Request = Packets::Incoming::RiskChart2DInputsPacket;
using Stock = VO::RiskChart::PerStockInfo;

// The call solve of each expiry: on the model of its position of the lowest strike, which the
// sorted list puts first (the costliest of them when several share that strike).
struct FirstPosition {
    float strike;
    Nanos callSolve;
};

std::map<double, FirstPosition, KeyLess> firstPositions(const Positions& positions) {
    std::map<double, FirstPosition, KeyLess> first;
    const KeyLess less;
    for (const Position& p : positions) {
        const FirstPosition here = {p.m_strike, solveCost(p.m_model, 'c')};
        const auto entry = first.emplace(p.m_expiration, here);
        FirstPosition& kept = entry.first->second;
        if (entry.second || less(kept.strike, p.m_strike)) continue;
        if (less(p.m_strike, kept.strike))
            kept = here;
        else
            kept.callSolve = std::max(kept.callSolve, here.callSolve);
    }
    return first;
}

// The skew fit of one stock: five solves per quoted expiry, a put of model 4 at and below the
// middle strike, a call above it on the model of the expiry's first position (model 0 when no
// position has that expiry).
void addFit(const Stock& stock, ChartWork& work) {
    if (stock.m_positions.empty()) return;  // the fit returns at once
    const std::map<double, FirstPosition, KeyLess> first = firstPositions(stock.m_positions);
    const Nanos putSolve = solveCost(4, 'p');
    for (const auto& skew : stock.m_skewQuotes) {
        const auto found = first.find(skew.first);
        const Nanos call = found == first.end() ? solveCost(0, 'c') : found->second.callSolve;
        const double middle = skew.second[2].m_strike;
        for (const auto& quote : skew.second) work.work = saturatingSum(work.work, quote.m_strike <= middle ? putSolve : call);
        work.solves += skew.second.size();
    }
    work.work = saturatingSum(work.work, saturatingProduct(stock.m_positions.size(), kMidPriceCost));
}

void addStock(const Request& request, const Stock& stock, std::size_t points, ChartWork& work) {
    const Positions& positions = stock.m_positions;
    const bool lookUps = request.m_currentDate != request.m_targetDate;
    // Explicit prices, at most one per point; else the whole grid; then each distinct strike.
    std::uint64_t priced = stock.m_prices.empty() ? points : std::min(points, stock.m_prices.size());
    if (request.m_perStrikeSwitch == 0) {
        std::set<double, KeyLess> strikes;
        for (const Position& p : positions) strikes.insert(p.m_strike);
        priced += strikes.size();
    }
    // The current pass and the target pass, the target at the shifted volatilities as well.
    const Nanos perPoint = saturatingSum(kPointCost, sum(positions, [&](const Position& p) {
        const auto shift = request.m_volShifts.find(p.m_expiration);
        const Nanos passes = shift != request.m_volShifts.end() && shift->second != 0.0 ? 4 : 2;
        return passes * pairCost(p) + (lookUps ? kYearsCost : 0);
    }));
    // The base prices, and the greeks thread's one valuation of each position.
    const Nanos once = sum(positions, [&](const Position& p) {
        return (stock.m_keepBasePrices ? 0 : valueCost(p)) + pairCost(p) + (lookUps ? kYearsCost : 0);
    });
    work.work = saturatingSum(work.work, saturatingSum(kStockCost, saturatingSum(saturatingProduct(priced, perPoint), once)));
    work.points += priced;
    work.positions += positions.size();
    if (request.m_fitSwitch == 1) addFit(stock, work);
}

}  // namespace

ChartWork chart2DWork(const Request& request, std::size_t points) {
    ChartWork work;
    for (const auto& stock : request.m_stocks) addStock(request, *stock, points, work);
    return work;
}

std::string seconds(Nanos ns) {
    std::ostringstream text;
    text << static_cast<double>(ns) / 1e9;
    return text.str();
}

void refuseAbove(Nanos work, const std::string& what, const std::string& counts) {
    if (work <= kMaxWork) return;
    throw CalculationRefused(what + " refused: " + counts + " need " + seconds(work) + " s of work, more than " +
                             seconds(kMaxWork) + " s");
}

}  // namespace work
