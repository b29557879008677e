/*
 * Loads the calculation library at run time and forwards calls to its exports through function
 * pointers. Callbacks, thread count and day weights are gathered in m_initSettings first, because
 * Load hands that struct to the library's initialiser as its last step. Load binds the full set of
 * exports or none, so a half-bound library is never left in use. After that the methods pass their
 * arguments straight through, and most throw std::runtime_error while their pointer is null.
 */
#include "service/calc/CMqnCalcDll.h"

#include <dlfcn.h>

#include <stdexcept>

#include <boost/thread/lock_guard.hpp>

namespace {

// Looks one export up into its member; false when the name is missing.
template <class Fn>
bool bind(void* library, const char* name, Fn& member) {
    // The cast below is unchecked: the member's type must match the export's real signature, and
    // neither compiler nor loader reports a mismatch. On a missing name the member keeps its
    // value.
    void* symbol = dlsym(library, name);
    if (!symbol) return false;
    member = reinterpret_cast<Fn>(symbol);
    return true;
}

// Returns the pointer so that the caller can invoke it in the same expression; an unloaded library
// then shows up as an exception naming the member instead of a jump through null.
template <class Fn>
Fn bound(Fn fn, const char* unboundText) {
    if (!fn) throw std::runtime_error(unboundText);
    return fn;
}

}  // namespace

// The settings are zeroed first, so callbacks that are never set reach the library as null. The
// values assigned here are the defaults: 2 threads and a weight of 1 for each kind of day.
CMqnCalcDll::CMqnCalcDll() : m_initSettings(), m_bInitialized(false), m_hLibrary(nullptr) {
    Unbind();
    m_initSettings.threads = 2;
    m_initSettings.tradingDayWeight = 1.0;
    m_initSettings.weekendDayWeight = 1.0;
    m_initSettings.holidayWeight = 1.0;
    m_initSettings.halfDayWeight = 1.0;
}

// Serves both the constructor and a failed Load. A new export pointer has to be added here as well
// as to the chain in Load, or it would start out indeterminate and dangle after a failure.
void CMqnCalcDll::Unbind() {
    m_pfProcessMessage = nullptr;
    m_pfInitalizeDll = nullptr;
    m_pfDeInitalizeDll = nullptr;
    m_pfSetGlobalDate = nullptr;
    m_pfRequestOptionCalcInputs = nullptr;
    m_pfSetYieldCurve = nullptr;
    m_pfPurgeProcessingQueues = nullptr;
    m_pfRefreshDividends = nullptr;
    m_pfGetOptionInputs = nullptr;
    m_pfCalcGreeks = nullptr;
    m_pfCalcTheoPrice = nullptr;
    m_pfGlobalCalcIV = nullptr;
    m_pfCleanUpRecords = nullptr;
    m_pfTerminateThreads = nullptr;
    m_pfSetOptionExpiryTypes = nullptr;
    m_pfSetStockSettings = nullptr;
    m_pfGetOptionsIdGroupedByExpiry = nullptr;
    m_pfGetUnderlyingData = nullptr;
    m_pfRegisterOption = nullptr;
    m_pfSetOptionDelivery = nullptr;
    m_pfGetWeightedTimeToExpiration = nullptr;
    m_pfGetCalendarTimeToExpiration = nullptr;
    m_pfInitLogger = nullptr;
    m_pfUseUserRates = nullptr;
    m_pfAddRoot2SymbolMapping = nullptr;
}

// Only stores the pointers, so call it before Load: the library's initialiser runs there, once,
// and receives the struct as it stands at that moment.
void CMqnCalcDll::SetCallbacks(MqnResultCallback result, MqnDividendCallback dividends,
                               MqnYieldCurveCallback yieldCurve, MqnUserIVCallback userIV,
                               MqnRootToUnderlyingCallback rootToUnderlying) {
    m_initSettings.result = result;
    m_initSettings.dividends = dividends;
    m_initSettings.yieldCurve = yieldCurve;
    m_initSettings.userIV = userIV;
    m_initSettings.rootToUnderlying = rootToUnderlying;
}

// Like the callbacks, this has to be set before Load for the initialiser to find it.
void CMqnCalcDll::SetMaxCalcThreads(unsigned int threads) { m_initSettings.threads = threads; }

// Returns true after loading and false if a library is already held, which is then kept; failures
// are thrown instead. The mutex serialises loads only. The forwarding methods read the pointers
// without it, so loading should be complete before other threads call them.
bool CMqnCalcDll::Load(const char* path) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_hLibrary) return false;
    // Local: the library's own symbols must never interpose on the service's.
    void* library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    // A null path ends here too, with the same exception as a library that dlopen rejects.
    if (!library) throw std::runtime_error("can't load calculation library");
    m_hLibrary = library;

    // The chain stops at the first missing name, when the earlier members already point into the
    // library. That is why failure needs a full Unbind and not just an error.
    const bool all = bind(library, "MarquonDllProcessMessage", m_pfProcessMessage) &&
                     bind(library, "InitalizeDll", m_pfInitalizeDll) &&
                     bind(library, "DeInitalizeDll", m_pfDeInitalizeDll) &&
                     bind(library, "MarquonDllSetGlobalDate", m_pfSetGlobalDate) &&
                     bind(library, "MarquonDllSetYieldCurve", m_pfSetYieldCurve) &&
                     bind(library, "MarquonDllPurgeProcessingQueues", m_pfPurgeProcessingQueues) &&
                     bind(library, "MarquonDllRefreshDividends", m_pfRefreshDividends) &&
                     bind(library, "MarquonDllCleanUpRecords", m_pfCleanUpRecords) &&
                     bind(library, "MarquonDllTerminateThreads", m_pfTerminateThreads) &&
                     bind(library, "MarquonDllGetOptionInputs", m_pfGetOptionInputs) &&
                     bind(library, "MarquonDllCalcGreeks", m_pfCalcGreeks) &&
                     bind(library, "MarquonDllCalcTheoPrice", m_pfCalcTheoPrice) &&
                     bind(library, "MarquonDllGlobalCalcIV", m_pfGlobalCalcIV) &&
                     bind(library, "MarquonDllSetOptionExpiryTypes", m_pfSetOptionExpiryTypes) &&
                     bind(library, "MarquonDllSetStockSettings", m_pfSetStockSettings) &&
                     bind(library, "MarquonDllGetOptionsIdGroupedByExpiry", m_pfGetOptionsIdGroupedByExpiry) &&
                     bind(library, "MarquonDllRequestOptionCalcInputs", m_pfRequestOptionCalcInputs) &&
                     bind(library, "MarquonDllRegisterOption", m_pfRegisterOption) &&
                     bind(library, "MarquonDllGetUnderlyingData", m_pfGetUnderlyingData) &&
                     bind(library, "MarquonDllCalcWeightedTimeToExpiration", m_pfGetWeightedTimeToExpiration) &&
                     bind(library, "MarquonDllCalcCalendarTimeToExpiration", m_pfGetCalendarTimeToExpiration) &&
                     bind(library, "MarquonDllInitLogger", m_pfInitLogger) &&
                     bind(library, "MarquonDllUseUserRates", m_pfUseUserRates) &&
                     bind(library, "MarquonDllAddRoot2SymbolMapping", m_pfAddRoot2SymbolMapping) &&
                     bind(library, "MarquonDllSetOptionDelivery", m_pfSetOptionDelivery);
    if (!all) {
        // Once the library is closed its addresses may be unmapped, so the pointers are cleared
        // with it. Resetting the handle lets a later Load try again, perhaps with another path.
        dlclose(library);
        Unbind();
        m_hLibrary = nullptr;
        throw std::runtime_error("can't find definition of functions in the calculation library");
    }
    // The flag keeps the initialiser to one run per object. It is set after the call returns, so
    // an exception from the initialiser would leave it false.
    if (!m_bInitialized) {
        m_initSettings.startDate = MqnSimpleDate{0, 0, 0};
        // The library receives the address of a member, not of a local, so the pointer stays valid
        // for as long as this object lives.
        m_pfInitalizeDll(&m_initSettings);
        m_bInitialized = true;
    }
    return true;
}

// Unlike the other forwarders, this one drops the message silently when no library is loaded.
// Callers get no sign of it.
void CMqnCalcDll::ProcessMessage(const MqnShortMessage* message, int foreignId32, long long foreignId64) {
    if (m_pfProcessMessage) m_pfProcessMessage(message, foreignId32, foreignId64);
}

void CMqnCalcDll::SetGlobalDate(unsigned short year, unsigned char month, unsigned char day) {
    bound(m_pfSetGlobalDate, "m_pfSetGlobalDate is null")(year, month, day);
}

// The result comes back in two ways: the filled inputs by reference and the library's own int
// code, passed on uninterpreted.
int CMqnCalcDll::RequestOptionCalcInputs(long long index, MqnCalcInputs& inputs) {
    return bound(m_pfRequestOptionCalcInputs, "m_pfRequestOptionCalcInputs is null")(index, inputs);
}

void CMqnCalcDll::SetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    bound(m_pfSetYieldCurve, "m_pfSetYieldCurve is null")(symbol, points, count);
}

void CMqnCalcDll::RefreshDividends(const char* symbol) {
    bound(m_pfRefreshDividends, "m_pfRefreshDividends is null")(symbol);
}

// Everything after foreignId is an output. Several doubles stand side by side, so swapping two of
// them compiles without complaint; keep the order equal to the pointer's signature.
void CMqnCalcDll::GetOptionInputs(long long foreignId, float& strike, double& expiry, double& volatility,
                                  bool& isPut, double& dividendAmount, double& dividendTime, double& rate,
                                  double& carry, int& model, double& midPrice) {
    bound(m_pfGetOptionInputs, "m_pfGetOptionInputs is null")(foreignId, strike, expiry, volatility, isPut,
                                                               dividendAmount, dividendTime, rate, carry, model,
                                                               midPrice);
}

// The vectors cross the library boundary as C++ objects, so both sides must be built with
// compatible standard libraries. Amounts come before times, the reverse of the binomial pricers,
// and both have the same type.
double CMqnCalcDll::CalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                  const double& X, const double& T, const double& r, const double& b,
                                  const double& v, const std::vector<double>& amounts,
                                  const std::vector<double>& times) {
    return bound(m_pfCalcTheoPrice, "m_pfCalcTheoPrice is null")(model, european, nonStandard, right, S, X, T, r, b,
                                                                  v, amounts, times);
}

// The doubles run S, r, b, T, v, X here but S, X, T, r, b, v in CalcTheoPrice, so an argument list
// can't be copied from one to the other. The five results are written through the trailing
// references, vega first and gamma last.
void CMqnCalcDll::CalcGreeks(char exerciseStyle, int nonStandard, char right, const double& S, const double& r,
                             const double& b, const double& T, const double& v, const double& X, int model,
                             const std::vector<double>& amounts, const std::vector<double>& times, double& vega,
                             double& theta, double& rho, double& delta, double& gamma) {
    bound(m_pfCalcGreeks, "m_pfCalcGreeks is null")(exerciseStyle, nonStandard, right, S, r, b, T, v, X, model,
                                                     amounts, times, vega, theta, rho, delta, gamma);
}

// The volatility found is returned through the first argument, while the int is the library's own
// code. Here the amounts and times precede the prices, and startVolatility is passed separately
// from the output.
int CMqnCalcDll::GlobalCalcIV(double& volatility, char right, const std::vector<double>& amounts,
                              const std::vector<double>& times, double S, double X, double T, double r, double b,
                              double price, int model, double startVolatility, int steps, bool debug) {
    return bound(m_pfGlobalCalcIV, "m_pfGlobalCalcIV is null")(volatility, right, amounts, times, S, X, T, r, b,
                                                                price, model, startVolatility, steps, debug);
}

// Throws when nothing is loaded, so clean-up code that may run before Load has to expect the
// exception.
void CMqnCalcDll::CleanUpRecords() { bound(m_pfCleanUpRecords, "m_pfCleanUpRecords is null")(); }

void CMqnCalcDll::PurgeProcessingQueues() {
    bound(m_pfPurgeProcessingQueues, "m_pfPurgeProcessingQueues is null")();
}

int CMqnCalcDll::registerOption(const MQNOptionIdentifier& id, long long foreignId, int nonStandard) {
    return bound(m_pfRegisterOption, "m_pfRegisterOption is null")(id, foreignId, nonStandard);
}

// The items vector is handed over as a C++ object, under the same build compatibility rule as the
// pricing calls.
void CMqnCalcDll::SetOptionDelivery(const char* underlying, const char* root, const double& cash,
                                    const std::vector<MqnOptionDeliveryItem>& items) {
    bound(m_pfSetOptionDelivery, "m_pfSetOptionDelivery is null")(underlying, root, cash, items);
}

double CMqnCalcDll::GetWeightedTimeToExpiration(long long foreignId, const double& seconds) {
    return bound(m_pfGetWeightedTimeToExpiration, "m_pfGetWeightedTimeToExpiration is null")(foreignId, seconds);
}

void CMqnCalcDll::UseUserRates(const char* symbol, bool useUserRates) {
    bound(m_pfUseUserRates, "m_pfUseUserRates is null")(symbol, useUserRates);
}

// The underlying goes first and the root second, opposite to the order in the method's name. Both
// are plain strings, so a swap would go unnoticed by the compiler.
void CMqnCalcDll::addRoot2UnderlyingMapping(const char* underlying, const char* root) {
    bound(m_pfAddRoot2SymbolMapping, "m_pfAddRoot2SymbolMapping is null")(underlying, root);
}

// Needs a loaded library, so it can't be used to set up logging ahead of Load and its initialiser
// call.
void CMqnCalcDll::SetLogger(const char* pattern) { bound(m_pfInitLogger, "m_pfInitLogger is null")(pattern); }
