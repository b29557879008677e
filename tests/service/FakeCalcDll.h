#pragma once
// Binds test functions in place of the library's exports on the service's one loader, and
// unbinds them again when the scope ends. Only the pointers set are bound; every other wrapper
// keeps throwing its "... is null" text.
#include <dlfcn.h>

#include "service/calc/CMqnCalcDll.h"

struct CMqnCalcDllTestAccess {
    static CMqnCalcDll& dll() { return g_mqnCalcDll; }
    static void unbind(CMqnCalcDll& d = g_mqnCalcDll) { d.Unbind(); }

    static void processMessage(MarquonDllProcessMessageFn f) { dll().m_pfProcessMessage = f; }
    static void initalizeDll(InitalizeDllFn f) { dll().m_pfInitalizeDll = f; }
    static void setGlobalDate(MarquonDllSetGlobalDateFn f) { dll().m_pfSetGlobalDate = f; }
    static void requestOptionCalcInputs(MarquonDllRequestOptionCalcInputsFn f) { dll().m_pfRequestOptionCalcInputs = f; }
    static void setYieldCurve(MarquonDllSetYieldCurveFn f) { dll().m_pfSetYieldCurve = f; }
    static void purgeProcessingQueues(MarquonDllPurgeProcessingQueuesFn f) { dll().m_pfPurgeProcessingQueues = f; }
    static void refreshDividends(MarquonDllRefreshDividendsFn f) { dll().m_pfRefreshDividends = f; }
    static void getOptionInputs(MarquonDllGetOptionInputsFn f) { dll().m_pfGetOptionInputs = f; }
    static void calcGreeks(MarquonDllCalcGreeksFn f) { dll().m_pfCalcGreeks = f; }
    static void calcTheoPrice(MarquonDllCalcTheoPriceFn f) { dll().m_pfCalcTheoPrice = f; }
    static void globalCalcIV(MarquonDllGlobalCalcIVFn f) { dll().m_pfGlobalCalcIV = f; }
    static void cleanUpRecords(MarquonDllCleanUpRecordsFn f) { dll().m_pfCleanUpRecords = f; }
    static void registerOption(MarquonDllRegisterOptionFn f) { dll().m_pfRegisterOption = f; }
    static void setOptionDelivery(MarquonDllSetOptionDeliveryFn f) { dll().m_pfSetOptionDelivery = f; }
    static void weightedTimeToExpiration(MarquonDllCalcWeightedTimeToExpirationFn f) {
        dll().m_pfGetWeightedTimeToExpiration = f;
    }
    static void initLogger(MarquonDllInitLoggerFn f) { dll().m_pfInitLogger = f; }
    static void useUserRates(MarquonDllUseUserRatesFn f) { dll().m_pfUseUserRates = f; }
    static void addRoot2SymbolMapping(MarquonDllAddRoot2SymbolMappingFn f) { dll().m_pfAddRoot2SymbolMapping = f; }

    // The loader's own state, for the loader's tests.
    static const MqnInitSettings& initSettings(const CMqnCalcDll& d) { return d.m_initSettings; }
    static bool initialized(const CMqnCalcDll& d) { return d.m_bInitialized; }
    static void* handle(const CMqnCalcDll& d) { return d.m_hLibrary; }
    // Closes what a test loaded and makes the loader new again (its callbacks and thread count stay).
    static void forget(CMqnCalcDll& d = g_mqnCalcDll) {
        if (d.m_hLibrary) dlclose(d.m_hLibrary);
        d.m_hLibrary = nullptr;
        d.m_bInitialized = false;
        d.Unbind();
    }
};

// Unbinds every export of the service's loader when the test ends.
class FakeCalcDllScope {
public:
    FakeCalcDllScope() { CMqnCalcDllTestAccess::unbind(); }
    ~FakeCalcDllScope() { CMqnCalcDllTestAccess::unbind(); }
    FakeCalcDllScope(const FakeCalcDllScope&) = delete;
    FakeCalcDllScope& operator=(const FakeCalcDllScope&) = delete;
};
