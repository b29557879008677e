#pragma once
// The library's 25 exported C functions, written once. MQN_EXPORTS(X) calls
// X(name, member, result, parameters) for each of them: from it come the type of each export
// (nameFn), the table of pointers that the service and the tests bind (MqnExports, one member of
// the given name per export), the stand-in library of the loader's tests and the checks of the
// library's own definitions. The version script (CalcsLibrary/api/mqnCalcsLib.map), which the
// linker reads, lists the same names; a test holds the two together.
#include <vector>

#include "CalcsLibrary/base/mqnTypes.h"

// clang-format off
#define MQN_EXPORTS(X) \
    X(MarquonDllProcessMessage, ProcessMessage, void, \
      (const MqnShortMessage* message, int foreignId32, long long foreignId64)) \
    X(InitalizeDll, InitalizeDll, void, (const MqnInitSettings* settings)) \
    X(DeInitalizeDll, DeInitalizeDll, void, ()) \
    X(MarquonDllSetGlobalDate, SetGlobalDate, void, (unsigned short year, unsigned char month, unsigned char day)) \
    X(MarquonDllRequestOptionCalcInputs, RequestOptionCalcInputs, int, (long long index, MqnCalcInputs& inputs)) \
    X(MarquonDllSetYieldCurve, SetYieldCurve, void, (const char* symbol, const MqnYieldCurveData* points, int count)) \
    X(MarquonDllPurgeProcessingQueues, PurgeProcessingQueues, void, ()) \
    X(MarquonDllRefreshDividends, RefreshDividends, void, (const char* symbol)) \
    X(MarquonDllGetOptionInputs, GetOptionInputs, void, \
      (long long foreignId, float& strike, double& expiry, double& volatility, bool& isPut, double& dividendAmount, \
       double& dividendTime, double& rate, double& carry, int& model, double& midPrice)) \
    X(MarquonDllCalcGreeks, CalcGreeks, void, \
      (char exerciseStyle, int nonStandard, char right, const double& S, const double& r, const double& b, \
       const double& T, const double& v, const double& X, int model, const std::vector<double>& amounts, \
       const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta, double& gamma)) \
    X(MarquonDllCalcTheoPrice, CalcTheoPrice, double, \
      (int model, bool european, int nonStandard, char right, const double& S, const double& X, const double& T, \
       const double& r, const double& b, const double& v, const std::vector<double>& amounts, \
       const std::vector<double>& times)) \
    X(MarquonDllGlobalCalcIV, GlobalCalcIV, int, \
      (double& volatility, char right, const std::vector<double>& amounts, const std::vector<double>& times, \
       double S, double X, double T, double r, double b, double price, int model, double startVolatility, \
       int steps, bool debug)) \
    X(MarquonDllCleanUpRecords, CleanUpRecords, void, ()) \
    X(MarquonDllTerminateThreads, TerminateThreads, bool, ()) \
    X(MarquonDllSetOptionExpiryTypes, SetOptionExpiryTypes, int, (const OptionExpiryType* types, int count)) \
    X(MarquonDllSetStockSettings, SetStockSettings, bool, (const char* symbol, const MarquonStockSettings* settings)) \
    X(MarquonDllGetOptionsIdGroupedByExpiry, GetOptionsIdGroupedByExpiry, bool, \
      (const char* symbol, MqnOptionsByExpiry& byExpiry)) \
    X(MarquonDllGetUnderlyingData, GetUnderlyingData, void, \
      (const char* symbol, double& bid, double& ask, double& last)) \
    X(MarquonDllRegisterOption, RegisterOption, int, \
      (const MQNOptionIdentifier& id, long long foreignId, int nonStandard)) \
    X(MarquonDllSetOptionDelivery, SetOptionDelivery, void, \
      (const char* underlying, const char* root, const double& cash, const std::vector<MqnOptionDeliveryItem>& items)) \
    X(MarquonDllCalcWeightedTimeToExpiration, CalcWeightedTimeToExpiration, double, \
      (long long foreignId, const double& seconds)) \
    X(MarquonDllCalcCalendarTimeToExpiration, CalcCalendarTimeToExpiration, double, \
      (long long foreignId, const double& seconds)) \
    X(MarquonDllInitLogger, InitLogger, void, (const char* pattern)) \
    X(MarquonDllUseUserRates, UseUserRates, void, (const char* symbol, bool useUserRates)) \
    X(MarquonDllAddRoot2SymbolMapping, AddRoot2SymbolMapping, void, (const char* underlying, const char* root))
// clang-format on

// The type of each export: MarquonDllProcessMessageFn and so on.
#define MQN_EXPORT_TYPE(name, member, result, parameters) using name##Fn = result(*) parameters;
MQN_EXPORTS(MQN_EXPORT_TYPE)
#undef MQN_EXPORT_TYPE

// One pointer per export; a null one is not bound.
struct MqnExports {
#define MQN_EXPORT_SLOT(name, member, result, parameters) name##Fn member = nullptr;
    MQN_EXPORTS(MQN_EXPORT_SLOT)
#undef MQN_EXPORT_SLOT
};

// The exports' names, in the table's order.
#define MQN_EXPORT_NAME(name, member, result, parameters) #name,
inline constexpr const char* kMqnExportNames[] = {MQN_EXPORTS(MQN_EXPORT_NAME)};
#undef MQN_EXPORT_NAME
static_assert(sizeof kMqnExportNames / sizeof kMqnExportNames[0] == 25, "the library exports 25 functions");

// Fills each pointer of the table, in the table's order, with what lookup(name) returns for the
// export's name (a void*, null for one not found): the binders' one step, dlsym or a stand-in.
template <class Lookup>
void LookUpExports(MqnExports& exports, Lookup&& lookup) {
#define MQN_LOOK_UP_EXPORT(name, member, result, parameters) \
    exports.member = reinterpret_cast<name##Fn>(lookup(#name));
    MQN_EXPORTS(MQN_LOOK_UP_EXPORT)
#undef MQN_LOOK_UP_EXPORT
}
