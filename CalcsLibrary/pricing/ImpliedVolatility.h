#pragma once
// Implied volatility of an option price under one of the pricing models.
#include <cstdint>
#include <ostream>
#include <vector>

enum CalcIVResultType : std::int32_t {
    eCalcIVSuccess = 0,
    eCalcIVInvalidInput = 1,
    eCalcIVBidUnderwater = 2,
    eCalcIVFailedToBracket = 3,
    eCalcIVFailedBinarySearch = 4,
    eNumCalcIVResults = 5
};

std::ostream& operator<<(std::ostream& os, CalcIVResultType result);

// Models: 0 Black-Scholes-Merton, 1 binomial tree (steps), 2 Bjerksund-Stensland,
// 3 Roll-Geske-Whaley for calls, 4 max of Bjerksund-Stensland and European; others as 0.
// iv is 0 unless the result is eCalcIVSuccess. debug prints one trace line per return.
CalcIVResultType GlobalCalcIV(double& iv, char right, const std::vector<double>& amounts,
                              const std::vector<double>& times, double S, double X, double T, double r, double b,
                              double price, int model, double startVol, int steps, bool debug);
