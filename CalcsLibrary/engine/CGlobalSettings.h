#pragma once
// The library's compiled-in settings, and the caller's callbacks that initialisation stores.
// The callback slots and post-processing pointers are written by the control thread while the
// processing threads may run, so each one is an atomic pointer (they call and test like plain
// function pointers).
#include <atomic>
#include <cstddef>

#include "CalcsLibrary/base/mqnTypes.h"

class CBaseOptionRecord;
class CBaseUnderlyingRecord;

class CGlobalSettings {
public:
    // The record and the result of one of its revaluations, taken under its record lock.
    using OptionPostProcessFn = void (*)(CBaseOptionRecord*, const MqnFullCalcMessage&);
    using UnderlyingPostProcessFn = void (*)(CBaseUnderlyingRecord*);

    // The first option of a new expiry group loads the group's dividends.
    static constexpr bool bLOAD_DIVIDENDS_FROM_DB = true;
    // What registrations may hold alive at once: option records, the expiry groups and the
    // underlyings they live in. A registration that would create one more of any is refused (and
    // logged) until a clean-up. The defaults keep a caller below 1 GB whatever trees it sends
    // (about 570 bytes an option, 460 a group, 2 KB an underlying with the service's own share);
    // tests lower them. Underlyings that quotes and deliverables create count, but are not refused.
    static constexpr std::size_t kDefaultMaxOptionRecords = 1000000;
    static constexpr std::size_t kDefaultMaxOptionGroups = 100000;
    static constexpr std::size_t kDefaultMaxUnderlyings = 50000;
    static std::atomic<std::size_t> nMAX_OPTION_RECORDS;
    static std::atomic<std::size_t> nMAX_OPTION_GROUPS;
    static std::atomic<std::size_t> nMAX_UNDERLYINGS;
    // Null until initialisation points them at OptionPostProcess and UnderlyingPostProcess.
    static std::atomic<OptionPostProcessFn> pfOptionPostProcess;
    static std::atomic<UnderlyingPostProcessFn> pfUnderlyingPostProcess;
};

// The seven callback slots, in the order of MqnInitSettings; null means no callback.
extern std::atomic<MqnResultCallback> g_ClientCallback;
extern std::atomic<MqnDividendCallback> g_ClientDiviCallback;
extern std::atomic<MqnYieldCurveCallback> g_ClientYieldCallback;
extern std::atomic<MqnUserIVCallback> g_ClientRequestUserIV;
extern std::atomic<MqnRootToUnderlyingCallback> g_OptionRootToUnderlying;
extern std::atomic<MqnNonStandardRootCallback> g_OptionNonStandard;
extern std::atomic<MqnExpiryTypeCallback> g_OptionGetExpiryType;
