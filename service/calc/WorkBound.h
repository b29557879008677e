#pragma once
// What a request may cost, counted from the request before any work: the weight of each library
// call, the work and memory bounds of every request family, and the deadline behind them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Packets {
namespace Incoming {
class RiskChartDataPacket;
class RiskTableDataInputsPacket;
class GreeksByExpirationPacket;
class RiskChart2DInputsPacket;
}  // namespace Incoming
}  // namespace Packets

// A request that would cost too much or could not give a result. It is refused: logged with its
// reason, and no reply is sent.
class CalculationRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts taken from a request multiply and add up at the 64-bit limit instead of wrapping.
inline std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

inline std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// ---- the option calculator ----
namespace OptionCalculatorLimits {

// Node updates of the trees or the lattice for one right (n^2 / 2 for a plain tree or the lattice,
// (k + 1)(n - k)^2 / 2 + k^2 / 2 for a tree with its dividend after k steps). At about 1 ns each,
// one request of two rights stays near a tenth of a second; this allows 10,000 plain steps and
// 1,000 steps with a dividend anywhere.
constexpr double kMaxNodeUpdatesPerRight = 1e8;

// Dividends one schedule may hold (a dividend a day for more than five years).
constexpr std::size_t kMaxDividends = 2000;

// Day offsets from the valuation date beyond this (about 2.7 million years) give no schedule, like
// dates that are not finite: the offsets then always fit 64 bits with room for the interval.
constexpr double kMaxDayOffset = 1e9;

}  // namespace OptionCalculatorLimits

namespace work {

// Work in nanoseconds on one thread.
using Nanos = std::uint64_t;

// ---- the weights: what one call costs at its slowest inputs ----
// Measured by bench/service/ValuationCostBench.cpp over the inputs a market can hold (strikes 1 to
// 100,000, the price 1/1000 to 1000 times the strike, an hour to ten years, rates -10 % to 200 %,
// volatilities 1 % to 500 %, one dividend of up to the price before expiry), each a quarter above
// the slowest found. Inputs beyond those (a price of 1e-300, a rate of 1000 %) can cost more: the
// deadline below ends such a request.

struct CallCost {
    Nanos value;   // the theoretical value
    Nanos greeks;  // the greeks; below 3/365 years they value the option twice more
};
// By model number and right; a model the library does not price (1 and unknown numbers) is
// worth its intrinsic value and costs next to nothing.
const CallCost& callCost(int model, char right);
// An implied-volatility solve of 100 steps: at most 51 values of its model (2 to bracket, 19
// widenings, 30 iterations). Model 1 is a 100-step tree with the dividend; the solver prices
// unknown model numbers and model-3 puts with Black-Scholes.
Nanos solveCost(int model, char right);
constexpr int kBracketEvaluations = 2 + 19;  // a price no volatility reaches ends here
constexpr int kSolveEvaluations = kBracketEvaluations + 30;
constexpr Nanos kYearsCost = 175;     // a time to expiry from the library's records
constexpr Nanos kMidPriceCost = 175;  // an option's inputs (its mid price) from the library
// The service's own work beside the library's, from the largest requests without positions of
// bench/service/WorkBoundsLoopbackBench.cpp (190 ns a level, 45 ns a point, 2 us a stock).
constexpr Nanos kLevelCost = 200;   // a risk-table level without positions
constexpr Nanos kPointCost = 150;   // a two-dimensional chart's point of one stock without positions
constexpr Nanos kStockCost = 3000;  // a two-dimensional chart's stock without positions or points

// ---- the bounds ----

// A request whose weighted work is above this is refused before any work. Its slowest positions
// then take at most about this long on one thread; the deadline leaves it twice as long on a busy
// machine.
constexpr Nanos kMaxWork = 5000000000;  // 5 s
// A computation still running this long after it started is abandoned, and the request is not
// answered. Handlers take another for tests.
constexpr std::chrono::milliseconds kDeadline{10000};

// Memory: results held and sent beside the request, each well under 100 MB.
constexpr std::size_t kMaxRiskTableLevels = 100000;     // 144-byte rows, three items each
constexpr std::int64_t kMaxChartPoints = 10000;         // the two-dimensional chart's curves
constexpr std::uint64_t kMaxStockCurvePoints = 1000000;  // stocks x points: each stock's P&L curve
constexpr std::size_t kMaxChartStocks = 10000;          // the stocks of one two-dimensional chart
// Kept for the symbol, with its rates, and handed to the library as its yield curve, until
// replaced: some 360 bytes an expiry.
constexpr std::size_t kMaxSettingsExpiries = 10000;   // of one SET_CALCULATION_SETTINGS
// The settings of every symbol together, kept across disconnections: at most some 18 MB of
// entries and 72 MB of expiries and dividends.
constexpr std::size_t kMaxSettingsSymbols = 50000;
constexpr std::size_t kMaxSettingsValues = 200000;  // expiries and dividends of all symbols
// Each component an underlying record of the library, some 1.7 KB.
constexpr std::size_t kMaxDeliveryComponents = 1000;  // of one SET_DELIVERY_FORMULA

// ---- the work of each request, counted from the request alone ----

Nanos riskTableWork(const Packets::Incoming::RiskTableDataInputsPacket& request);
Nanos riskChartWork(const Packets::Incoming::RiskChartDataPacket& request);
Nanos greeksByExpirationWork(const Packets::Incoming::GreeksByExpirationPacket& request);

struct ChartWork {
    Nanos work = 0;
    std::uint64_t points = 0;     // priced points and strikes of the per-strike lists, over all stocks
    std::uint64_t positions = 0;  // over all stocks
    std::uint64_t solves = 0;     // of the skew fit
};
// The two-dimensional chart at `points` grid points: the preparation, the chart thread (its skew
// fit included) and the greeks thread, as if on one thread.
ChartWork chart2DWork(const Packets::Incoming::RiskChart2DInputsPacket& request, std::size_t points);

// Seconds, as the log gives them ("5", "0.25").
std::string seconds(Nanos ns);
// Throws CalculationRefused ("<what> refused: <counts> need <s> s of work, more than 5 s") above
// kMaxWork.
void refuseAbove(Nanos work, const std::string& what, const std::string& counts);

}  // namespace work
