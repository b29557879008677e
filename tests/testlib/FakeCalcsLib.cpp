// A stand-in for the pricing library in the loader's tests: every export does nothing, except
// InitalizeDll, which asks for the global curve as the library does, and the theoretical value,
// which returns a fixed price. Built once with and once without MarquonDllUseUserRates.
#include <vector>

#include "CalcsLibrary/api/mqnExport.h"
#include "CalcsLibrary/base/mqnTypes.h"

MQN_EXPORT void MarquonDllProcessMessage(const MqnShortMessage*, int, long long) {}
// The callback runs inside this call, so a host must have it ready before initialising. Null
// settings or a null callback make this a no-op.
MQN_EXPORT void InitalizeDll(const MqnInitSettings* settings) {
    if (settings && settings->yieldCurve) {
        // Zeroed, so entries the callback leaves unwritten read as zero. The array lives on this
        // stack frame, so the callback must not keep the pointer, and its size must match the 120
        // passed below.
        MqnYieldCurveData points[120] = {};
        settings->yieldCurve(nullptr, settings->startDate, points, 120);
    }
}
MQN_EXPORT void DeInitalizeDll() {}
MQN_EXPORT void MarquonDllSetGlobalDate(unsigned short, unsigned char, unsigned char) {}
// Returns -1 for any id and leaves the inputs object as the caller set it.
MQN_EXPORT int MarquonDllRequestOptionCalcInputs(long long, MqnCalcInputs&) { return -1; }
MQN_EXPORT void MarquonDllSetYieldCurve(const char*, const MqnYieldCurveData*, int) {}
MQN_EXPORT void MarquonDllPurgeProcessingQueues() {}
MQN_EXPORT void MarquonDllRefreshDividends(const char*) {}
// The reference outputs are not written, so a caller must initialise them before reading them
// back.
MQN_EXPORT void MarquonDllGetOptionInputs(long long, float&, double&, double&, bool&, double&, double&, double&,
                                          double&, int&, double&) {}
MQN_EXPORT void MarquonDllCalcGreeks(char, int, char, const double&, const double&, const double&, const double&,
                                     const double&, const double&, int, const std::vector<double>&,
                                     const std::vector<double>&, double&, double&, double&, double&, double&) {}
// The arguments are ignored, so a call and a put with any inputs get the same price, and a test
// can compare against this one number.
MQN_EXPORT double MarquonDllCalcTheoPrice(int, bool, int, char, const double&, const double&, const double&,
                                          const double&, const double&, const double&, const std::vector<double>&,
                                          const std::vector<double>&) {
    return 1.03360123;
}
// Returns 1 without touching the double passed by reference, so that variable keeps its earlier
// value.
MQN_EXPORT int MarquonDllGlobalCalcIV(double&, char, const std::vector<double>&, const std::vector<double>&, double,
                                      double, double, double, double, double, int, double, int, bool) {
    return 1;
}
MQN_EXPORT void MarquonDllCleanUpRecords() {}
MQN_EXPORT bool MarquonDllTerminateThreads() { return false; }
// The result is 3 whatever count is passed, even zero or a null array.
MQN_EXPORT int MarquonDllSetOptionExpiryTypes(const OptionExpiryType*, int) { return 3; }
MQN_EXPORT bool MarquonDllSetStockSettings(const char*, const MarquonStockSettings*) { return false; }
MQN_EXPORT bool MarquonDllGetOptionsIdGroupedByExpiry(const char*, MqnOptionsByExpiry&) { return false; }
// Unlike MarquonDllGetOptionInputs, this one writes its outputs: all three prices become 0.0,
// replacing whatever the caller had there.
MQN_EXPORT void MarquonDllGetUnderlyingData(const char*, double& bid, double& ask, double& last) {
    bid = ask = last = 0.0;
}
MQN_EXPORT int MarquonDllRegisterOption(const MQNOptionIdentifier&, long long, int) { return -1; }
MQN_EXPORT void MarquonDllSetOptionDelivery(const char*, const char*, const double&,
                                            const std::vector<MqnOptionDeliveryItem>&) {}
MQN_EXPORT double MarquonDllCalcWeightedTimeToExpiration(long long, const double&) { return 0.0; }
MQN_EXPORT double MarquonDllCalcCalendarTimeToExpiration(long long, const double&) { return 0.0; }
MQN_EXPORT void MarquonDllInitLogger(const char*) {}
#ifdef TQR_FAKE_WITH_USER_RATES
// Exported only when TQR_FAKE_WITH_USER_RATES is defined. In the other build the symbol does not
// exist at all, so looking it up by name fails, which an empty body could not imitate.
MQN_EXPORT void MarquonDllUseUserRates(const char*, bool) {}
#endif
MQN_EXPORT void MarquonDllAddRoot2SymbolMapping(const char*, const char*) {}
