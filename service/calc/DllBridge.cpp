#include "calc/DllBridge.h"

#include "calc/CMqnCalcDll.h"
#include "common/Logging.h"

bool ExternalCalculations::InitCalcDLL(const std::string&, const char*) { return false; }

void ExternalCalculations::FlushOptionResults(std::vector<char>&) {}

void ExternalCalculations::ClearOptionResults() {}

void ExternalCalculations::Clear() { LOG_INFO << "ExternalCalcs::Clear"; }

void ExternalCalculations::getOptionMidPoint(long long foreignId, double& mid) {
    float strike = 0.0f;
    double expiry = 0.0, volatility = 0.0, dividendAmount = 0.0, dividendTime = 0.0, rate = 0.0, carry = 0.0;
    bool isPut = false;
    int model = 0;
    g_mqnCalcDll.GetOptionInputs(foreignId, strike, expiry, volatility, isPut, dividendAmount, dividendTime, rate,
                                 carry, model, mid);
}
