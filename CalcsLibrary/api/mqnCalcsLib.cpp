// The exported C interface of the pricing library: the exports of the table in mqnExports.h, each
// a thin wrapper over the engine. Every export runs its body inside GuardExport, so no exception
// reaches the caller, and each definition is checked against the type the service binds it as.
#include <atomic>
#include <vector>

#include "CalcsLibrary/api/ExportGuard.h"
#include "CalcsLibrary/api/mqnExport.h"
#include "CalcsLibrary/base/mqnExports.h"
#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/engine/Initialization.h"
#include "CalcsLibrary/engine/MarketMessages.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "CalcsLibrary/engine/RecordReads.h"
#include "CalcsLibrary/marketdata/ExpiryType.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "common/Logging.h"

namespace {

// Set by DeInitalizeDll, cleared by InitalizeDll; every message is ignored while it is set.
std::atomic<bool> deinitialize_in_progress{false};

}  // namespace

// A null message is dropped the same way as one that arrives during shutdown, with no log line.
// The flag starts out false, so this check does not hold back messages sent before the first
// InitalizeDll; it only acts after a DeInitalizeDll.
MQN_EXPORT void MarquonDllProcessMessage(const MqnShortMessage* message, int foreignId32, long long foreignId64) {
    mqn::GuardExport("MarquonDllProcessMessage", [&] {
        if (deinitialize_in_progress.load() || !message)
            return;
        ProcessMarketMessage(*message, foreignId32, foreignId64);
    });
}

// Null settings are allowed and select the defaults.
MQN_EXPORT void InitalizeDll(const MqnInitSettings* settings) {
    mqn::GuardExport("InitalizeDll", [&] {
        InitializeEngine(settings ? *settings : DefaultInitSettings());
        // Cleared last, once the engine is set up. If InitializeEngine throws, this line is
        // skipped, so after an earlier DeInitalizeDll messages stay ignored until an
        // initialisation succeeds.
        deinitialize_in_progress.store(false);
    });
}

MQN_EXPORT void MarquonDllPurgeProcessingQueues() {
    mqn::GuardExport("MarquonDllPurgeProcessingQueues", [] { PurgeProcessingQueues(); });
}

// An exception also comes back as false, so false does not tell the caller which of the two
// happened; the log does.
MQN_EXPORT bool MarquonDllTerminateThreads() {
    return mqn::GuardExport("MarquonDllTerminateThreads", false, [] { return TerminateProcessingThreads(); });
}

// The order matters: messages are shut out first so the queues are not refilled behind the purge,
// and the threads are told to end before the records they revalue are cleaned up. The flag stays
// set until the next InitalizeDll.
MQN_EXPORT void DeInitalizeDll() {
    mqn::GuardExport("DeInitalizeDll", [] {
        deinitialize_in_progress.store(true);
        // This and the next call go through the exports, which carry their own guards: an
        // exception in either is logged there and the remaining steps still run.
        MarquonDllPurgeProcessingQueues();
        MarquonDllTerminateThreads();
        CleanUpRecordsAndClock();
    });
}

MQN_EXPORT void MarquonDllSetGlobalDate(unsigned short year, unsigned char month, unsigned char day) {
    mqn::GuardExport("MarquonDllSetGlobalDate", [&] { CGlobalClock::SetDate(year, month, day); });
}

// Success returns the index that was passed in, so 7 gives 7; -1 means that the read failed or
// threw.
MQN_EXPORT int MarquonDllRequestOptionCalcInputs(long long index, MqnCalcInputs& inputs) {
    return mqn::GuardExport("MarquonDllRequestOptionCalcInputs", -1,
                            [&] { return ReadCalcInputs(index, inputs) ? static_cast<int>(index) : -1; });
}

// A null array makes the call a no-op whatever the count says, so it cannot be used to clear a
// curve.
MQN_EXPORT void MarquonDllSetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    mqn::GuardExport("MarquonDllSetYieldCurve", [&] {
        if (points)
            SetYieldCurve(symbol, points, count);
    });
}

MQN_EXPORT void MarquonDllRefreshDividends(const char* symbol) {
    mqn::GuardExport("MarquonDllRefreshDividends", [&] {
        // The symbol is tested before the lookup, so a null symbol and an unknown one both end
        // here silently.
        if (CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr)
            underlying->RefreshDividends();
    });
}

// No status is returned: when the read fails, all ten outputs keep the values the caller put
// there. A caller that must notice a failure has to preset them to something recognisable.
MQN_EXPORT void MarquonDllGetOptionInputs(long long foreignId, float& strike, double& expiry, double& volatility,
                                          bool& isPut, double& dividendAmount, double& dividendTime, double& rate,
                                          double& carry, int& model, double& midPrice) {
    mqn::GuardExport("MarquonDllGetOptionInputs", [&] {
        OptionInputs in;
        if (!ReadOptionInputs(foreignId, in))
            return;
        // Every output at once, after everything was read.
        strike = in.strike;
        expiry = in.expiry;
        volatility = in.volatility;
        isPut = in.isPut;
        dividendAmount = in.dividendAmount;
        dividendTime = in.dividendTime;
        rate = in.rate;
        carry = in.carry;
        model = in.model;
        midPrice = in.midPrice;
    });
}

MQN_EXPORT void MarquonDllCalcGreeks(char exerciseStyle, int nonStandard, char right, const double& S,
                                     const double& r, const double& b, const double& T, const double& v,
                                     const double& X, int model, const std::vector<double>& amounts,
                                     const std::vector<double>& times, double& vega, double& theta, double& rho,
                                     double& delta, double& gamma) {
    mqn::GuardExport("MarquonDllCalcGreeks", [&] {
        double outVega = 0.0, outTheta = 0.0, outRho = 0.0, outDelta = 0.0, outGamma = 0.0;
        // Only a lower-case 'e' makes the first argument true; 'E' counts like any other letter.
        // The numeric arguments run S, r, b, T, v, X here but S, X, T, r, b, v in the price
        // export. All are doubles, so the compiler would not notice a swap.
        calcGreeks(exerciseStyle == 'e', nonStandard, right, S, r, b, T, v, X, model, amounts, times, outVega,
                   outTheta, outRho, outDelta, outGamma);
        // Outputs stay untouched unless the whole computation succeeded.
        vega = outVega;
        theta = outTheta;
        rho = outRho;
        delta = outDelta;
        gamma = outGamma;
    });
}

// An exception yields 0.0, which a caller cannot tell from a computed price of zero.
MQN_EXPORT double MarquonDllCalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                          const double& X, const double& T, const double& r, const double& b,
                                          const double& v, const std::vector<double>& amounts,
                                          const std::vector<double>& times) {
    return mqn::GuardExport("MarquonDllCalcTheoPrice", 0.0, [&] {
        // The model moves from first to third place here. The bool and the two ints convert into
        // each other silently, so a wrong order would still compile.
        return calcTheoPrice(european, nonStandard, model, right, S, X, T, r, b, v, amounts, times);
    });
}

MQN_EXPORT int MarquonDllGlobalCalcIV(double& volatility, char right, const std::vector<double>& amounts,
                                      const std::vector<double>& times, double S, double X, double T, double r,
                                      double b, double price, int model, double startVolatility, int steps,
                                      bool debug) {
    // Kept outside the guarded body so that it can be judged together with the result code
    // afterwards.
    double iv = 0.0;
    const int result = mqn::GuardExport("MarquonDllGlobalCalcIV", static_cast<int>(eCalcIVInvalidInput), [&] {
        return static_cast<int>(
            GlobalCalcIV(iv, right, amounts, times, S, X, T, r, b, price, model, startVolatility, steps, debug));
    });
    // Unlike the Greeks, this output is always overwritten: any code but success gives 0.0, even
    // if the solver had left a partial value in iv. The parameter is output only; the starting
    // guess arrives in startVolatility.
    volatility = result == eCalcIVSuccess ? iv : 0.0;
    return result;
}

// Runs the last step of DeInitalizeDll alone: the ignore flag is not set here, so later messages
// are still accepted.
MQN_EXPORT void MarquonDllCleanUpRecords() {
    mqn::GuardExport("MarquonDllCleanUpRecords", [] { CleanUpRecordsAndClock(); });
}

MQN_EXPORT int MarquonDllSetOptionExpiryTypes(const OptionExpiryType* types, int count) {
    return mqn::GuardExport("MarquonDllSetOptionExpiryTypes", -1, [&] { return g_optionExpiryTypes.Load(types, count); });
}

// True means that the underlying was found, not that a value was stored. With flags 2, bit 0 is
// clear and the setting stays as it was, yet the result is true; flags 3 stores the value.
MQN_EXPORT bool MarquonDllSetStockSettings(const char* symbol, const MarquonStockSettings* settings) {
    return mqn::GuardExport("MarquonDllSetStockSettings", false, [&] {
        CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr;
        if (!underlying)
            return false;
        if (settings && (settings->flags & 1u))
            underlying->m_stockSetting.store(settings->value);
        return true;
    });
}

// The caller's map is handed straight to the reader with no local copy between, so this wrapper
// does not promise an unchanged map when it returns false.
MQN_EXPORT bool MarquonDllGetOptionsIdGroupedByExpiry(const char* symbol, MqnOptionsByExpiry& byExpiry) {
    return mqn::GuardExport("MarquonDllGetOptionsIdGroupedByExpiry", false,
                            [&] { return ReadOptionsByExpiry(symbol, byExpiry); });
}

MQN_EXPORT void MarquonDllGetUnderlyingData(const char* symbol, double& bid, double& ask, double& last) {
    double b = 0.0, a = 0.0, l = 0.0;
    mqn::GuardExport("MarquonDllGetUnderlyingData", [&] { ReadUnderlyingPrices(symbol, b, a, l); });
    // Written outside the guard and on every path: a price the read did not set comes out as 0.0,
    // so zero can also mean no data.
    bid = b;
    ask = a;
    last = l;
}

// Returns the option's record index, or -1. As an example of the identifier, a January 2025 call
// struck at 152.50 has year 25, month 'A' and strike 152500.
MQN_EXPORT int MarquonDllRegisterOption(const MQNOptionIdentifier& id, long long foreignId, int nonStandard) {
    return mqn::GuardExport("MarquonDllRegisterOption", -1, [&] {
        const int known = CBaseOptionRecord::GetRecordIdByForeignId(foreignId);
        // Index 0 is a valid record, hence >= 0. Repeating a registration is harmless and loads no
        // dividends again, but only the foreign id is compared: a different contract under a known
        // id gets the existing record's index.
        if (known >= 0)
            return known;
        const OptionRegistration registration = RegisterOptionRecord(id, foreignId, nonStandard);
        CBaseOptionRecord* record = registration.record;
        if (!record) {
            // A refusal at the bound is logged apart.
            if (!registration.refused)
                LogCannotCreateOption(foreignId);
            return -1;
        }
        // The record is live whatever its group's dividend load does: a throwing callback is
        // logged like any other, and the registration stands.
        mqn::GuardExport("MarquonDllRegisterOption", [&] { LoadRegistrationDividends(*record); });
        return record->GetOptionId();
    });
}

MQN_EXPORT void MarquonDllSetOptionDelivery(const char* underlyingSymbol, const char* root, const double& cash,
                                            const std::vector<MqnOptionDeliveryItem>& items) {
    mqn::GuardExport("MarquonDllSetOptionDelivery", [&] { SetRootDeliverable(underlyingSymbol, root, cash, items); });
}

// An exception gives 0.0. The calendar variant below differs only in the clock it passes, so a
// change to one usually belongs in both.
MQN_EXPORT double MarquonDllCalcWeightedTimeToExpiration(long long foreignId, const double& seconds) {
    return mqn::GuardExport("MarquonDllCalcWeightedTimeToExpiration", 0.0,
                            [&] { return ReadTimeToExpiration(foreignId, seconds, ExpiryClock::Weighted); });
}

MQN_EXPORT double MarquonDllCalcCalendarTimeToExpiration(long long foreignId, const double& seconds) {
    return mqn::GuardExport("MarquonDllCalcCalendarTimeToExpiration", 0.0,
                            [&] { return ReadTimeToExpiration(foreignId, seconds, ExpiryClock::Calendar); });
}

// The library writes no log file: every diagnostic goes to standard output.
MQN_EXPORT void MarquonDllInitLogger(const char*) {}

MQN_EXPORT void MarquonDllUseUserRates(const char* symbol, bool useUserRates) {
    mqn::GuardExport("MarquonDllUseUserRates", [&] {
        CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr;
        if (!underlying)
            return;
        // Only a warning: the choice is stored below even when the underlying has no option part
        // yet.
        if (!underlying->HasOptionPart())
            LOG_WARNING << "MarquonDllUseUserRates: underlying wasn't initialized, " << symbol;
        underlying->m_bUseUserRates.store(useUserRates);
    });
}

MQN_EXPORT void MarquonDllAddRoot2SymbolMapping(const char* underlyingSymbol, const char* root) {
    mqn::GuardExport("MarquonDllAddRoot2SymbolMapping", [&] {
        if (underlyingSymbol && root)
            addRoot2SymbolMap(underlyingSymbol, root);
    });
}

// Every export of the table is defined above with exactly its type.
#define MQN_CHECK_TABLE_EXPORT(name, member, result, parameters) MQN_CHECK_EXPORT_TYPE(name);
// Expands to one static_assert per table row, for example comparing the type of &InitalizeDll with
// InitalizeDllFn. A changed signature, or a row whose function is not declared by this point,
// stops the build; an export left out of the table is not checked.
MQN_EXPORTS(MQN_CHECK_TABLE_EXPORT)
#undef MQN_CHECK_TABLE_EXPORT
