// A stand-in for the pricing library in the loader's tests. Every export of the table does
// nothing and answers its type's zero (FakeCalcsLibStubs.cpp) but those defined here:
// InitalizeDll, which keeps its settings and asks for the global curve as the library does, the
// theoretical value, which returns a fixed price, and a few fixed answers. Built in full, and
// once without MarquonDllUseUserRates (FakeCalcsLibPartial.cpp).
#include <vector>

#include "CalcsLibrary/api/mqnExport.h"
#include "CalcsLibrary/base/mqnExports.h"

// Declared from the table: a definition below of another type does not compile.
#define FAKE_EXPORT_DECLARATION(name, member, result, parameters) MQN_EXPORT result name parameters;
MQN_EXPORTS(FAKE_EXPORT_DECLARATION)
#undef FAKE_EXPORT_DECLARATION

namespace {
MqnInitSettings g_initSettings{};
}  // namespace

// Not an export of the library: what the last InitalizeDll was given, for the loader's tests.
MQN_EXPORT const MqnInitSettings* FakeCalcsLibInitSettings() { return &g_initSettings; }

MQN_EXPORT void InitalizeDll(const MqnInitSettings* settings) {
    if (!settings) return;
    g_initSettings = *settings;
    if (settings->yieldCurve) {
        MqnYieldCurveData points[120] = {};
        settings->yieldCurve(nullptr, settings->startDate, points, 120);
    }
}
MQN_EXPORT int MarquonDllRequestOptionCalcInputs(long long, MqnCalcInputs&) { return -1; }
MQN_EXPORT double MarquonDllCalcTheoPrice(int, bool, int, char, const double&, const double&, const double&,
                                          const double&, const double&, const double&, const std::vector<double>&,
                                          const std::vector<double>&) {
    return 1.03360123;
}
MQN_EXPORT int MarquonDllGlobalCalcIV(double&, char, const std::vector<double>&, const std::vector<double>&, double,
                                      double, double, double, double, double, int, double, int, bool) {
    return 1;
}
MQN_EXPORT int MarquonDllSetOptionExpiryTypes(const OptionExpiryType*, int) { return 3; }
MQN_EXPORT void MarquonDllGetUnderlyingData(const char*, double& bid, double& ask, double& last) {
    bid = ask = last = 0.0;
}
MQN_EXPORT int MarquonDllRegisterOption(const MQNOptionIdentifier&, long long, int) { return -1; }
