#pragma once
// The dividend schedule of the option calculator and implied volatility, and the bounds of one
// such request.
#include <cstddef>
#include <vector>

#include "service/calc/WorkBound.h"
#include "service/protocol/OptionCalculatorPackets.h"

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

// Fills the schedule (cash amounts, times in years from the valuation date) of the request into
// the two vectors, which it empties first, sets the total of the amounts and returns the
// underlying price less that total. Throws CalculationRefused, before it allocates, when the
// schedule would hold more than kMaxDividends dividends.
double preparePriceAndDivis(const Packets::Incoming::OptionCalculatorDataPacket& request,
                            std::vector<double>& amounts, std::vector<double>& times, double& total);
