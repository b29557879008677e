/*
 * Stores a table of function pointers into the pricing library and forwards the service's calls
 * through it. Callbacks and the thread count are set first, then Load or Bind installs the table
 * and hands those settings to the library. Load and Bind serialise on one mutex, while the
 * forwarding calls read the table without it, so the table has to be in place before other threads
 * start calling.
 */
#include "service/calc/CMqnCalcDll.h"

#include <dlfcn.h>

#include <stdexcept>

#include <boost/thread/lock_guard.hpp>

namespace {

// Returns the pointer unchanged, so a wrapper can check it and call it in one expression. The text
// is the only clue to which export was null, so each caller passes its own.
template <class Fn>
Fn bound(Fn fn, const char* unboundText) {
    if (!fn) throw std::runtime_error(unboundText);
    return fn;
}

}  // namespace

// Value-initialising both structures matters: a null export is how the wrappers recognise an
// unbound function, and callback slots that are never set stay null. The weights start at 1.0, and
// nothing in this class changes them later.
CMqnCalcDll::CMqnCalcDll() : m_exports(), m_initSettings(), m_bInitialized(false), m_hLibrary(nullptr) {
    m_initSettings.threads = 2;
    m_initSettings.tradingDayWeight = 1.0;
    m_initSettings.weekendDayWeight = 1.0;
    m_initSettings.holidayWeight = 1.0;
    m_initSettings.halfDayWeight = 1.0;
}

// This only stores the pointers. They reach the library in BindLocked, during the single
// initialisation call.
void CMqnCalcDll::SetCallbacks(MqnResultCallback result, MqnDividendCallback dividends,
                               MqnYieldCurveCallback yieldCurve, MqnUserIVCallback userIV,
                               MqnRootToUnderlyingCallback rootToUnderlying) {
    m_initSettings.result = result;
    m_initSettings.dividends = dividends;
    m_initSettings.yieldCurve = yieldCurve;
    m_initSettings.userIV = userIV;
    m_initSettings.rootToUnderlying = rootToUnderlying;
}

void CMqnCalcDll::SetMaxCalcThreads(unsigned int threads) { m_initSettings.threads = threads; }

bool CMqnCalcDll::Load(const char* path) {
    // Held from the handle check to the end of binding, so of two simultaneous calls the second
    // waits and then returns false instead of opening the library again.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_hLibrary) return false;
    // Local: the library's own symbols must never interpose on the service's.
    void* library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    // A null path ends here too, with the same error as a failed dlopen. No member has changed
    // yet, so Load can be called again with another path.
    if (!library) throw std::runtime_error("can't load calculation library");

    // Look-ups fill a local table, so a library with a missing export never leaves m_exports half
    // replaced.
    MqnExports found;
    bool all = true;
    LookUpExports(found, [&](const char* name) {
        void* symbol = all ? dlsym(library, name) : nullptr;  // none after the first one missing
        // Once this turns false it stays false: the next look-up skips dlsym, yields null and sets
        // it to false again. If the third name is missing, the fourth is not searched for.
        all = symbol != nullptr;
        return symbol;
    });
    if (!all) {
        dlclose(library);
        throw std::runtime_error("can't find definition of functions in the calculation library");
    }
    m_hLibrary = library;
    // The mutex is already held and is not recursive, so calling Bind here would deadlock.
    BindLocked(found);
    return true;
}

// Leaves m_hLibrary alone, so after a direct Bind the wrappers work while IsLoaded still returns
// false.
void CMqnCalcDll::Bind(const MqnExports& exports) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    BindLocked(exports);
}

void CMqnCalcDll::BindLocked(const MqnExports& exports) {
    m_exports = exports;
    // A table without InitalizeDll leaves the flag false, so a later table can still initialise.
    // After that, further tables replace the pointers but do not repeat the call.
    if (!m_bInitialized && m_exports.InitalizeDll) {
        m_initSettings.startDate = MqnSimpleDate{0, 0, 0};
        // Runs with m_mutex held, so a callback made from inside it must not call Load or Bind.
        // The flag is set only after it returns.
        m_exports.InitalizeDll(&m_initSettings);
        m_bInitialized = true;
    }
}

void CMqnCalcDll::ProcessMessage(const MqnShortMessage* message, int foreignId32, long long foreignId64) {
    if (m_exports.ProcessMessage) m_exports.ProcessMessage(message, foreignId32, foreignId64);
}

void CMqnCalcDll::SetGlobalDate(unsigned short year, unsigned char month, unsigned char day) {
    bound(m_exports.SetGlobalDate, "m_pfSetGlobalDate is null")(year, month, day);
}

int CMqnCalcDll::RequestOptionCalcInputs(long long index, MqnCalcInputs& inputs) {
    return bound(m_exports.RequestOptionCalcInputs, "m_pfRequestOptionCalcInputs is null")(index, inputs);
}

void CMqnCalcDll::SetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    bound(m_exports.SetYieldCurve, "m_pfSetYieldCurve is null")(symbol, points, count);
}

void CMqnCalcDll::RefreshDividends(const char* symbol) {
    bound(m_exports.RefreshDividends, "m_pfRefreshDividends is null")(symbol);
}

void CMqnCalcDll::GetOptionInputs(long long foreignId, float& strike, double& expiry, double& volatility,
                                  bool& isPut, double& dividendAmount, double& dividendTime, double& rate,
                                  double& carry, int& model, double& midPrice) {
    bound(m_exports.GetOptionInputs, "m_pfGetOptionInputs is null")(foreignId, strike, expiry, volatility, isPut,
                                                                    dividendAmount, dividendTime, rate, carry, model,
                                                                    midPrice);
}

// The numbers go S, X, T, r, b, v here but S, r, b, T, v, X in CalcGreeks. All are doubles, so a
// swapped pair compiles without complaint.
double CMqnCalcDll::CalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                  const double& X, const double& T, const double& r, const double& b,
                                  const double& v, const std::vector<double>& amounts,
                                  const std::vector<double>& times) {
    return bound(m_exports.CalcTheoPrice, "m_pfCalcTheoPrice is null")(model, european, nonStandard, right, S, X,
                                                                        T, r, b, v, amounts, times);
}

void CMqnCalcDll::CalcGreeks(char exerciseStyle, int nonStandard, char right, const double& S, const double& r,
                             const double& b, const double& T, const double& v, const double& X, int model,
                             const std::vector<double>& amounts, const std::vector<double>& times, double& vega,
                             double& theta, double& rho, double& delta, double& gamma) {
    bound(m_exports.CalcGreeks, "m_pfCalcGreeks is null")(exerciseStyle, nonStandard, right, S, r, b, T, v, X, model,
                                                          amounts, times, vega, theta, rho, delta, gamma);
}

// The volatility comes back through the first parameter. The returned int is the library's own
// result, passed on uninterpreted.
int CMqnCalcDll::GlobalCalcIV(double& volatility, char right, const std::vector<double>& amounts,
                              const std::vector<double>& times, double S, double X, double T, double r, double b,
                              double price, int model, double startVolatility, int steps, bool debug) {
    return bound(m_exports.GlobalCalcIV, "m_pfGlobalCalcIV is null")(volatility, right, amounts, times, S, X, T, r,
                                                                      b, price, model, startVolatility, steps, debug);
}

void CMqnCalcDll::CleanUpRecords() { bound(m_exports.CleanUpRecords, "m_pfCleanUpRecords is null")(); }

void CMqnCalcDll::PurgeProcessingQueues() {
    bound(m_exports.PurgeProcessingQueues, "m_pfPurgeProcessingQueues is null")();
}

int CMqnCalcDll::registerOption(const MQNOptionIdentifier& id, long long foreignId, int nonStandard) {
    return bound(m_exports.RegisterOption, "m_pfRegisterOption is null")(id, foreignId, nonStandard);
}

void CMqnCalcDll::SetOptionDelivery(const char* underlying, const char* root, const double& cash,
                                    const std::vector<MqnOptionDeliveryItem>& items) {
    bound(m_exports.SetOptionDelivery, "m_pfSetOptionDelivery is null")(underlying, root, cash, items);
}

// The export behind this is the table's CalcWeightedTimeToExpiration, although the error text uses
// this wrapper's name.
double CMqnCalcDll::GetWeightedTimeToExpiration(long long foreignId, const double& seconds) {
    return bound(m_exports.CalcWeightedTimeToExpiration, "m_pfGetWeightedTimeToExpiration is null")(foreignId, seconds);
}

void CMqnCalcDll::UseUserRates(const char* symbol, bool useUserRates) {
    bound(m_exports.UseUserRates, "m_pfUseUserRates is null")(symbol, useUserRates);
}

void CMqnCalcDll::addRoot2UnderlyingMapping(const char* underlying, const char* root) {
    bound(m_exports.AddRoot2SymbolMapping, "m_pfAddRoot2SymbolMapping is null")(underlying, root);
}

void CMqnCalcDll::SetLogger(const char* pattern) { bound(m_exports.InitLogger, "m_pfInitLogger is null")(pattern); }
