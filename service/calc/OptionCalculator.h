#pragma once
// The dividend schedule of the option calculator and implied volatility (the bounds of one such
// request are in service/calc/WorkBound.h).
#include <cstddef>
#include <vector>

#include "service/calc/WorkBound.h"
#include "service/protocol/OptionCalculatorPackets.h"

// Fills the schedule (cash amounts, times in years from the valuation date) of the request into
// the two vectors, which it empties first, sets the total of the amounts and returns the
// underlying price less that total. Throws CalculationRefused, before it allocates, when the
// schedule would hold more than kMaxDividends dividends.
double preparePriceAndDivis(const Packets::Incoming::OptionCalculatorDataPacket& request,
                            std::vector<double>& amounts, std::vector<double>& times, double& total);
