/*
 * Gives storage to the settings and callback slots declared in the header: the post-processing
 * pointers and client callbacks start null, the limits start at their defaults. Each is an atomic
 * of its own, so code reading two of them while the control thread stores new values may see one
 * old and one new.
 */
#include "CalcsLibrary/engine/CGlobalSettings.h"

// Constant-initialised: valid before any constructor of the library runs.
std::atomic<CGlobalSettings::OptionPostProcessFn> CGlobalSettings::pfOptionPostProcess{nullptr};
std::atomic<CGlobalSettings::UnderlyingPostProcessFn> CGlobalSettings::pfUnderlyingPostProcess{nullptr};
std::atomic<std::size_t> CGlobalSettings::nMAX_OPTION_RECORDS{CGlobalSettings::kDefaultMaxOptionRecords};
std::atomic<std::size_t> CGlobalSettings::nMAX_OPTION_GROUPS{CGlobalSettings::kDefaultMaxOptionGroups};
std::atomic<std::size_t> CGlobalSettings::nMAX_UNDERLYINGS{CGlobalSettings::kDefaultMaxUnderlyings};

std::atomic<MqnResultCallback> g_ClientCallback{nullptr};
std::atomic<MqnDividendCallback> g_ClientDiviCallback{nullptr};
std::atomic<MqnYieldCurveCallback> g_ClientYieldCallback{nullptr};
std::atomic<MqnUserIVCallback> g_ClientRequestUserIV{nullptr};
std::atomic<MqnRootToUnderlyingCallback> g_OptionRootToUnderlying{nullptr};
std::atomic<MqnNonStandardRootCallback> g_OptionNonStandard{nullptr};
std::atomic<MqnExpiryTypeCallback> g_OptionGetExpiryType{nullptr};
