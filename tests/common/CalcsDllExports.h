/*
 * Turns a library file into a struct of typed function pointers. OpenLibrary takes the path from
 * LibraryPath, loads the file and looks up one symbol for each field of Exports, reporting
 * problems as text, where an empty result means success. ExportNames lists the same names
 * separately and OpenLibrary does not read it, so a new export needs a field, a list entry and a
 * bind call.
 */
#pragma once
// The real "libmqnCalcsLib.dylib" of the build, opened with dlopen from the bin folder as the
// service opens it, and its 25 exports bound by name. Shared by the library's scenarios and the
// streaming benchmark.
#include <dlfcn.h>

#include <string>
#include <type_traits>
#include <vector>

#include "CalcsLibrary/base/mqnTypes.h"

namespace dlltest {

// TQR_BIN_DIR has to be defined by the build as a string; the slash is added here.
inline std::string LibraryPath() { return std::string(TQR_BIN_DIR) + "/libmqnCalcsLib.dylib"; }

// The 25 exports, bound by name.
struct Exports {
    // Every pointer is null until OpenLibrary fills it. The lookup yields a bare address, so a
    // function type that differs from the library's real signature is not noticed at binding and
    // goes wrong only when called.
    MarquonDllProcessMessageFn ProcessMessage = nullptr;
    InitalizeDllFn InitalizeDll = nullptr;
    DeInitalizeDllFn DeInitalizeDll = nullptr;
    MarquonDllSetGlobalDateFn SetGlobalDate = nullptr;
    MarquonDllRequestOptionCalcInputsFn RequestOptionCalcInputs = nullptr;
    MarquonDllSetYieldCurveFn SetYieldCurve = nullptr;
    MarquonDllPurgeProcessingQueuesFn PurgeProcessingQueues = nullptr;
    MarquonDllRefreshDividendsFn RefreshDividends = nullptr;
    MarquonDllGetOptionInputsFn GetOptionInputs = nullptr;
    MarquonDllCalcGreeksFn CalcGreeks = nullptr;
    MarquonDllCalcTheoPriceFn CalcTheoPrice = nullptr;
    MarquonDllGlobalCalcIVFn GlobalCalcIV = nullptr;
    MarquonDllCleanUpRecordsFn CleanUpRecords = nullptr;
    MarquonDllTerminateThreadsFn TerminateThreads = nullptr;
    MarquonDllSetOptionExpiryTypesFn SetOptionExpiryTypes = nullptr;
    MarquonDllSetStockSettingsFn SetStockSettings = nullptr;
    MarquonDllGetOptionsIdGroupedByExpiryFn GetOptionsIdGroupedByExpiry = nullptr;
    MarquonDllGetUnderlyingDataFn GetUnderlyingData = nullptr;
    MarquonDllRegisterOptionFn RegisterOption = nullptr;
    MarquonDllSetOptionDeliveryFn SetOptionDelivery = nullptr;
    MarquonDllCalcWeightedTimeToExpirationFn CalcWeightedTimeToExpiration = nullptr;
    MarquonDllCalcCalendarTimeToExpirationFn CalcCalendarTimeToExpiration = nullptr;
    MarquonDllInitLoggerFn InitLogger = nullptr;
    MarquonDllUseUserRatesFn UseUserRates = nullptr;
    MarquonDllAddRoot2SymbolMappingFn AddRoot2SymbolMapping = nullptr;
};

// The names the service looks up, in its order; every one must resolve.
inline const std::vector<std::string>& ExportNames() {
    // Built on the first call and shared by later ones, so the returned reference can be kept
    // while the program runs.
    static const std::vector<std::string> names = {
        "MarquonDllProcessMessage", "InitalizeDll", "DeInitalizeDll", "MarquonDllSetGlobalDate",
        "MarquonDllSetYieldCurve", "MarquonDllPurgeProcessingQueues", "MarquonDllRefreshDividends",
        "MarquonDllCleanUpRecords", "MarquonDllTerminateThreads", "MarquonDllGetOptionInputs",
        "MarquonDllCalcGreeks", "MarquonDllCalcTheoPrice", "MarquonDllGlobalCalcIV",
        "MarquonDllSetOptionExpiryTypes", "MarquonDllSetStockSettings", "MarquonDllGetOptionsIdGroupedByExpiry",
        "MarquonDllRequestOptionCalcInputs", "MarquonDllRegisterOption", "MarquonDllGetUnderlyingData",
        "MarquonDllCalcWeightedTimeToExpiration", "MarquonDllCalcCalendarTimeToExpiration",
        "MarquonDllInitLogger", "MarquonDllUseUserRates", "MarquonDllAddRoot2SymbolMapping",
        "MarquonDllSetOptionDelivery"};
    return names;
}

// Opens the library once per process and binds every export; the library is never closed
// (its processing threads may outlive any scope). Returns the dlerror text on failure.
inline std::string OpenLibrary(Exports& out) {
    // RTLD_NOW resolves the library's own undefined symbols at once, so a missing dependency shows
    // up here and not in a later call. RTLD_LOCAL keeps its symbols out of the global lookup, so
    // they are reached through this handle. A repeated call gets the library that is already
    // loaded.
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read before any other dl call, which could replace or clear the text. The struct is left
        // untouched on this path.
        const char* error = dlerror();
        return error ? error : "dlopen failed";
    }
    std::string missing;
    // Generic because every field has its own function type: decltype(member) is a reference to
    // the field, and removing the reference gives the pointer type to cast to.
    auto bind = [&](const char* name, auto& member) {
        void* symbol = dlsym(handle, name);
        // Collects all failures instead of stopping at the first. Two absent symbols give
        // "missing: InitalizeDll, MarquonDllInitLogger", in the order of the calls below.
        if (!symbol) missing += std::string(missing.empty() ? "missing: " : ", ") + name;
        // Assigned even when the lookup failed, so that field becomes null while the others are
        // still bound.
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(symbol);
    };
    bind("MarquonDllProcessMessage", out.ProcessMessage);
    // The text must match the exported symbol letter for letter; a changed spelling would make the
    // lookup fail.
    bind("InitalizeDll", out.InitalizeDll);
    bind("DeInitalizeDll", out.DeInitalizeDll);
    bind("MarquonDllSetGlobalDate", out.SetGlobalDate);
    bind("MarquonDllRequestOptionCalcInputs", out.RequestOptionCalcInputs);
    bind("MarquonDllSetYieldCurve", out.SetYieldCurve);
    bind("MarquonDllPurgeProcessingQueues", out.PurgeProcessingQueues);
    bind("MarquonDllRefreshDividends", out.RefreshDividends);
    bind("MarquonDllGetOptionInputs", out.GetOptionInputs);
    bind("MarquonDllCalcGreeks", out.CalcGreeks);
    bind("MarquonDllCalcTheoPrice", out.CalcTheoPrice);
    bind("MarquonDllGlobalCalcIV", out.GlobalCalcIV);
    bind("MarquonDllCleanUpRecords", out.CleanUpRecords);
    bind("MarquonDllTerminateThreads", out.TerminateThreads);
    bind("MarquonDllSetOptionExpiryTypes", out.SetOptionExpiryTypes);
    bind("MarquonDllSetStockSettings", out.SetStockSettings);
    bind("MarquonDllGetOptionsIdGroupedByExpiry", out.GetOptionsIdGroupedByExpiry);
    bind("MarquonDllGetUnderlyingData", out.GetUnderlyingData);
    bind("MarquonDllRegisterOption", out.RegisterOption);
    bind("MarquonDllSetOptionDelivery", out.SetOptionDelivery);
    bind("MarquonDllCalcWeightedTimeToExpiration", out.CalcWeightedTimeToExpiration);
    bind("MarquonDllCalcCalendarTimeToExpiration", out.CalcCalendarTimeToExpiration);
    bind("MarquonDllInitLogger", out.InitLogger);
    bind("MarquonDllUseUserRates", out.UseUserRates);
    bind("MarquonDllAddRoot2SymbolMapping", out.AddRoot2SymbolMapping);
    // Callers need to check that this is empty before calling through the pointers, as any name
    // listed here has a null field.
    return missing;
}

}  // namespace dlltest
