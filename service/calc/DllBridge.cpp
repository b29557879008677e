#include "calc/DllBridge.h"

#include "common/Logging.h"

bool ExternalCalculations::InitCalcDLL(const std::string&, const char*) { return false; }

void ExternalCalculations::FlushOptionResults(std::vector<char>&) {}

void ExternalCalculations::ClearOptionResults() {}

void ExternalCalculations::Clear() { LOG_INFO << "ExternalCalcs::Clear"; }
