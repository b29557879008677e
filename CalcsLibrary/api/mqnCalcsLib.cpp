// The exported C interface of the pricing library: thin wrappers over the engine. Every export
// runs its body inside GuardExport, so no exception reaches the caller, and each definition is
// checked against the type the service binds it as.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "CalcsLibrary/api/ExportGuard.h"
#include "CalcsLibrary/api/mqnExport.h"
#include "CalcsLibrary/base/mqnTypes.h"
#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "CalcsLibrary/marketdata/ExpirationTime.h"
#include "CalcsLibrary/marketdata/ExpiryType.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "common/Logging.h"

namespace {

constexpr int kYieldCurveCapacity = 120;
constexpr double kPriceChange = 0.001;  // smaller moves of an underlying's price post nothing

// Set by DeInitalizeDll, cleared by InitalizeDll; every message is ignored while it is set.
std::atomic<bool> deinitialize_in_progress{false};

// A callback's count of entries written, within 0 and the capacity it was given.
int ClampCount(int count, int capacity) { return std::max(0, std::min(count, capacity)); }

// The message's symbol, read within its 16 bytes and cut to the 15 characters a record keeps.
std::string MessageSymbol(const MqnShortMessage& message) {
    return std::string(message.symbol, strnlen(message.symbol, CBaseUnderlyingRecord::kSymbolSize - 1));
}

MqnSimpleDate ClockDate() {
    const DateTime now = CGlobalClock::GetTapeTime();
    MqnSimpleDate date{};
    date.year = static_cast<std::uint16_t>(now.m_year);
    date.month = now.m_month;
    date.day = now.m_day;
    return date;
}

void LoadGlobalYieldCurve(MqnYieldCurveCallback callback) {
    std::vector<MqnYieldCurveData> points(kYieldCurveCapacity);  // zeroed
    const MqnSimpleDate date = ClockDate();
    const int count = ClampCount(callback(nullptr, date, points.data(), kYieldCurveCapacity), kYieldCurveCapacity);
    SetYieldCurve(nullptr, points.data(), count);
}

// The local date and time of a seconds value (milliseconds 0); false when the value has no
// local date-time the library can represent.
bool LocalDateTime(double seconds, DateTime& out) {
    // time_t is 64-bit; a double at or beyond 2^63 in magnitude does not convert.
    constexpr double kLimit = 9.2e18;
    if (!std::isfinite(seconds) || seconds <= -kLimit || seconds >= kLimit)
        return false;
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return false;
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < std::numeric_limits<std::int16_t>::min() || year > std::numeric_limits<std::int16_t>::max())
        return false;
    out = DateTime(static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, 0);
    return out.IsValid();
}

// Held by each reading export from its look-up to its last read of a record: no clean-up frees
// a record, an underlying or a group under it (g_registryLock).
using RegistryRead = boost::shared_lock<boost::shared_mutex>;

enum class ExpiryClock { Weighted, Calendar };

double TimeToExpiration(long long foreignId, double seconds, ExpiryClock clock) {
    DateTime now;
    if (!LocalDateTime(seconds, now))
        return 0.0;
    const RegistryRead registry(g_registryLock);
    CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByForeignId(foreignId);
    if (!record)
        return 0.0;
    // The expiry moment is the group's: read under the underlying's lock.
    boost::shared_lock<SharedMutex> structure;
    if (CBaseUnderlyingRecord* underlying = record->m_pUnderlyingRecord)
        structure = boost::shared_lock<SharedMutex>(underlying->m_lock);
    return clock == ExpiryClock::Weighted ? record->GetWeightedTimeToExpiration(now)
                                          : record->GetCalendarTimeToExpiration(now);
}

// The seconds value of the group's expiry moment (its date at 16:00 until one is set).
double ExpirySeconds(const CBaseOptionRecord& record, const COptionGroup& group) {
    DateTime expiry = group.m_bExpirySet
                          ? group.m_expiryTime
                          : DateTime(record.m_pData->m_expiry.m_year, record.m_pData->m_expiry.m_month,
                                     record.m_pData->m_expiry.m_day, 16, 0, 0, 0);
    expiry.m_unixTime = 0.0;
    return expiry.IsValid() ? expiry.GetUnixTime() : 0.0;
}

void ProcessUnderlyingMessage(const MqnShortMessage& message, std::uint8_t kind, long long foreignId64) {
    const std::string symbol = MessageSymbol(message);
    CBaseUnderlyingRecord* underlying = FindUnderlying(symbol.c_str());
    if (!underlying) {
        underlying = CreateMqnUnderlyingRecord(symbol.c_str(), static_cast<int>(symbol.size()), foreignId64);
        if (!underlying)
            return;
        underlying->UpgradeToOptionableUnderlying();
    }
    double bid = 0.0, ask = 0.0, last = 0.0;
    underlying->GetNbboPrcices(bid, ask, last);
    if (kind == kMqnKindTrade) {
        const double trade = message.last;
        if (std::fabs(trade - last) > kPriceChange) {
            underlying->SetLastTradePrice(trade);
            underlying->UpdateUnderlyingCalcPrice(kMqnKindTrade);
            DistributeRecordToProcessingThread(underlying);
        }
    } else if (kind == kMqnKindQuote) {
        const double newBid = message.bid, newAsk = message.ask;
        const bool unchanged = std::fabs(newBid - bid) <= kPriceChange && std::fabs(newAsk - ask) <= kPriceChange;
        if (!unchanged) {
            underlying->SetBidAsk(newBid, newAsk);
            underlying->UpdateUnderlyingCalcPrice(kMqnKindQuote);
            DistributeRecordToProcessingThread(underlying);
        }
    }
}

void ProcessOptionMessage(const MqnShortMessage& message, std::uint8_t kind, int foreignId32,
                          long long foreignId64) {
    const long long foreignId = foreignId32 == -1 ? foreignId64 : foreignId32;
    CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByForeignId(foreignId);
    if (!record || kind != kMqnKindQuote)
        return;
    // The quote is stored without waiting for a revaluation of the option that may be running.
    double volatility = 0.0;
    if (const MqnUserIVCallback userIV = g_ClientRequestUserIV.load())
        userIV(foreignId64, volatility);
    double calcPrice = 0.0;
    const double* underlyingPrice = nullptr;
    if (CBaseUnderlyingRecord* underlying = record->m_pUnderlyingRecord) {
        if (underlying->HasOptionPart()) {
            calcPrice = underlying->GetCalculationPrice();
            underlyingPrice = &calcPrice;
        }
    }
    record->SetQuote(message.bid, message.ask, volatility, underlyingPrice);
    // Posted whether or not anything changed: every quote is one revaluation (merged with the one
    // still waiting only past a full queue).
    DistributeRecordToProcessingThread(record);
}

void CleanUpAndResetClock() {
    CleanUpRecords();
    CGlobalClock::Reset();
}

}  // namespace

MQN_EXPORT void MarquonDllProcessMessage(const MqnShortMessage* message, int foreignId32, long long foreignId64) {
    mqn::GuardExport("MarquonDllProcessMessage", [&] {
        if (deinitialize_in_progress.load() || !message)
            return;
        CGlobalClock::SetTimeOfDay(message->time);
        const std::uint8_t securityClass = static_cast<std::uint8_t>(message->type >> 5);
        const std::uint8_t kind = static_cast<std::uint8_t>(message->type & 0x1F);
        if (securityClass == kMqnClassStock || securityClass == kMqnClassIndex)
            ProcessUnderlyingMessage(*message, kind, foreignId64);
        else if (securityClass == kMqnClassOption)
            ProcessOptionMessage(*message, kind, foreignId32, foreignId64);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllProcessMessage);

MQN_EXPORT void InitalizeDll(const MqnInitSettings* settings) {
    mqn::GuardExport("InitalizeDll", [&] {
        MqnInitSettings s{};
        if (settings) {
            s = *settings;
        } else {
            s.threads = 2;
            s.tradingDayWeight = s.weekendDayWeight = s.holidayWeight = s.halfDayWeight = 1.0;
        }
        CGlobalClock::ResetToDate(s.startDate.year, s.startDate.month, s.startDate.day);
        SetupHolidaysAndWeights(s.tradingDayWeight, s.weekendDayWeight, s.holidayWeight, s.halfDayWeight);
        // After a shut-down the queues are stopped: threads started on them would end at once.
        PurgeProcessingQueues();
        StartProcessingThreads(std::min<std::uint32_t>(s.threads, kMaxCalcThreads));
        g_ClientCallback.store(s.result);
        g_ClientDiviCallback.store(s.dividends);
        g_ClientYieldCallback.store(s.yieldCurve);
        g_ClientRequestUserIV.store(s.userIV);
        g_OptionRootToUnderlying.store(s.rootToUnderlying);
        g_OptionNonStandard.store(s.nonStandardRoot);
        g_OptionGetExpiryType.store(s.expiryType);
        CGlobalSettings::pfOptionPostProcess.store(&OptionPostProcess);
        CGlobalSettings::pfUnderlyingPostProcess.store(&UnderlyingPostProcess);
        if (s.yieldCurve)
            LoadGlobalYieldCurve(s.yieldCurve);
        deinitialize_in_progress.store(false);
    });
}
MQN_CHECK_EXPORT_TYPE(InitalizeDll);

MQN_EXPORT void MarquonDllPurgeProcessingQueues() {
    mqn::GuardExport("MarquonDllPurgeProcessingQueues", [] { PurgeProcessingQueues(); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllPurgeProcessingQueues);

MQN_EXPORT bool MarquonDllTerminateThreads() {
    return mqn::GuardExport("MarquonDllTerminateThreads", false, [] { return TerminateProcessingThreads(); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllTerminateThreads);

MQN_EXPORT void DeInitalizeDll() {
    mqn::GuardExport("DeInitalizeDll", [] {
        deinitialize_in_progress.store(true);
        MarquonDllPurgeProcessingQueues();
        MarquonDllTerminateThreads();
        CleanUpAndResetClock();
    });
}
MQN_CHECK_EXPORT_TYPE(DeInitalizeDll);

MQN_EXPORT void MarquonDllSetGlobalDate(unsigned short year, unsigned char month, unsigned char day) {
    mqn::GuardExport("MarquonDllSetGlobalDate", [&] { CGlobalClock::SetDate(year, month, day); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllSetGlobalDate);

MQN_EXPORT int MarquonDllRequestOptionCalcInputs(long long index, MqnCalcInputs& inputs) {
    return mqn::GuardExport("MarquonDllRequestOptionCalcInputs", -1, [&] {
        const RegistryRead registry(g_registryLock);
        CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByIndex(index);
        if (!record)
            return -1;
        MqnCalcInputs copy;
        {
            boost::shared_lock<SharedMutex> lock(record->m_lock);
            copy = record->m_calcInputs;
        }
        inputs = copy;
        return static_cast<int>(index);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllRequestOptionCalcInputs);

MQN_EXPORT void MarquonDllSetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    mqn::GuardExport("MarquonDllSetYieldCurve", [&] {
        if (points)
            SetYieldCurve(symbol, points, count);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllSetYieldCurve);

MQN_EXPORT void MarquonDllRefreshDividends(const char* symbol) {
    mqn::GuardExport("MarquonDllRefreshDividends", [&] {
        if (CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr)
            underlying->RefreshDividends();
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllRefreshDividends);

MQN_EXPORT void MarquonDllGetOptionInputs(long long foreignId, float& strike, double& expiry, double& volatility,
                                          bool& isPut, double& dividendAmount, double& dividendTime, double& rate,
                                          double& carry, int& model, double& midPrice) {
    mqn::GuardExport("MarquonDllGetOptionInputs", [&] {
        const RegistryRead registry(g_registryLock);
        CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByForeignId(foreignId);
        if (!record)
            return;
        // Record lock, then the underlying's (which guards the group pointer and its expiry).
        boost::shared_lock<SharedMutex> lock(record->m_lock);
        boost::shared_lock<SharedMutex> structure;
        if (CBaseUnderlyingRecord* underlying = record->m_pUnderlyingRecord)
            structure = boost::shared_lock<SharedMutex>(underlying->m_lock);
        const boost::shared_ptr<COptionGroup> group = record->m_pOptionGroup;
        if (!group)
            return;
        const MqnCalcInputs inputs = record->m_calcInputs;
        const double expirySeconds = ExpirySeconds(*record, *group);
        const double mid = record->GetQuote().Mid();  // one quote's bid and ask
        // Every output at once, after everything was read.
        strike = static_cast<float>(record->m_pData->m_strike);
        expiry = expirySeconds;
        volatility = inputs.v * 100.0;
        isPut = record->m_calcRight == 'p';
        dividendAmount = inputs.divAmount;
        dividendTime = inputs.divTime;
        rate = inputs.r;
        carry = inputs.b;
        model = inputs.model;
        midPrice = mid;
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllGetOptionInputs);

MQN_EXPORT void MarquonDllCalcGreeks(char exerciseStyle, int nonStandard, char right, const double& S,
                                     const double& r, const double& b, const double& T, const double& v,
                                     const double& X, int model, const std::vector<double>& amounts,
                                     const std::vector<double>& times, double& vega, double& theta, double& rho,
                                     double& delta, double& gamma) {
    mqn::GuardExport("MarquonDllCalcGreeks", [&] {
        double outVega = 0.0, outTheta = 0.0, outRho = 0.0, outDelta = 0.0, outGamma = 0.0;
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
MQN_CHECK_EXPORT_TYPE(MarquonDllCalcGreeks);

MQN_EXPORT double MarquonDllCalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                          const double& X, const double& T, const double& r, const double& b,
                                          const double& v, const std::vector<double>& amounts,
                                          const std::vector<double>& times) {
    return mqn::GuardExport("MarquonDllCalcTheoPrice", 0.0, [&] {
        return calcTheoPrice(european, nonStandard, model, right, S, X, T, r, b, v, amounts, times);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllCalcTheoPrice);

MQN_EXPORT int MarquonDllGlobalCalcIV(double& volatility, char right, const std::vector<double>& amounts,
                                      const std::vector<double>& times, double S, double X, double T, double r,
                                      double b, double price, int model, double startVolatility, int steps,
                                      bool debug) {
    double iv = 0.0;
    const int result = mqn::GuardExport("MarquonDllGlobalCalcIV", static_cast<int>(eCalcIVInvalidInput), [&] {
        return static_cast<int>(
            GlobalCalcIV(iv, right, amounts, times, S, X, T, r, b, price, model, startVolatility, steps, debug));
    });
    volatility = result == eCalcIVSuccess ? iv : 0.0;
    return result;
}
MQN_CHECK_EXPORT_TYPE(MarquonDllGlobalCalcIV);

MQN_EXPORT void MarquonDllCleanUpRecords() {
    mqn::GuardExport("MarquonDllCleanUpRecords", [] { CleanUpAndResetClock(); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllCleanUpRecords);

MQN_EXPORT int MarquonDllSetOptionExpiryTypes(const OptionExpiryType* types, int count) {
    return mqn::GuardExport("MarquonDllSetOptionExpiryTypes", -1, [&] { return g_optionExpiryTypes.Load(types, count); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllSetOptionExpiryTypes);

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
MQN_CHECK_EXPORT_TYPE(MarquonDllSetStockSettings);

MQN_EXPORT bool MarquonDllGetOptionsIdGroupedByExpiry(const char* symbol, MqnOptionsByExpiry& byExpiry) {
    return mqn::GuardExport("MarquonDllGetOptionsIdGroupedByExpiry", false, [&] {
        const RegistryRead registry(g_registryLock);
        CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr;
        if (!underlying)
            return false;
        // The groups and strike lists hold still under the underlying's lock.
        boost::shared_lock<SharedMutex> structure(underlying->m_lock);
        if (!underlying->m_pOptionData)
            return true;
        for (const boost::shared_ptr<COptionGroup>& group : underlying->m_pOptionData->m_groups) {
            std::vector<long long> ids;
            const CBaseOptionRecord* head = group->m_pHead;
            for (const CBaseOptionRecord* listed = head; listed; listed = listed->m_pNextRecord) {
                ids.push_back(listed->GetForeignID());
                if (listed->m_pPairedRecord)
                    ids.push_back(listed->m_pPairedRecord->GetForeignID());
            }
            const double key = head ? ExpirySeconds(*head, *group) : 0.0;
            byExpiry[key] = std::move(ids);
        }
        return true;
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllGetOptionsIdGroupedByExpiry);

MQN_EXPORT void MarquonDllGetUnderlyingData(const char* symbol, double& bid, double& ask, double& last) {
    double b = 0.0, a = 0.0, l = 0.0;
    mqn::GuardExport("MarquonDllGetUnderlyingData", [&] {
        const RegistryRead registry(g_registryLock);
        if (CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr)
            underlying->GetNbboPrcices(b, a, l);
    });
    bid = b;
    ask = a;
    last = l;
}
MQN_CHECK_EXPORT_TYPE(MarquonDllGetUnderlyingData);

MQN_EXPORT int MarquonDllRegisterOption(const MQNOptionIdentifier& id, long long foreignId, int nonStandard) {
    return mqn::GuardExport("MarquonDllRegisterOption", -1, [&] {
        const int known = CBaseOptionRecord::GetRecordIdByForeignId(foreignId);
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
MQN_CHECK_EXPORT_TYPE(MarquonDllRegisterOption);

MQN_EXPORT void MarquonDllSetOptionDelivery(const char* underlyingSymbol, const char* root, const double& cash,
                                            const std::vector<MqnOptionDeliveryItem>& items) {
    mqn::GuardExport("MarquonDllSetOptionDelivery", [&] {
        if (!underlyingSymbol || !root)
            return;
        CBaseUnderlyingRecord* underlying = FindUnderlying(underlyingSymbol);
        if (!underlying)
            underlying = CreateMqnUnderlyingRecord(underlyingSymbol, static_cast<int>(std::strlen(underlyingSymbol)), -1);
        if (!underlying)
            return;
        underlying->UpgradeToOptionableUnderlying();
        boost::shared_ptr<CNonStandardDeliverableContainer> deliverable = underlying->GetDeliverable(root);
        if (!deliverable) {
            deliverable = boost::make_shared<CNonStandardDeliverableContainer>();
            underlying->m_deliverables.SetValue(root, deliverable);
        }
        deliverable->SetData(cash, items);
        // On this thread, each option with its result.
        underlying->UpdateOptionsByRoot(root);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllSetOptionDelivery);

MQN_EXPORT double MarquonDllCalcWeightedTimeToExpiration(long long foreignId, const double& seconds) {
    return mqn::GuardExport("MarquonDllCalcWeightedTimeToExpiration", 0.0,
                            [&] { return TimeToExpiration(foreignId, seconds, ExpiryClock::Weighted); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllCalcWeightedTimeToExpiration);

MQN_EXPORT double MarquonDllCalcCalendarTimeToExpiration(long long foreignId, const double& seconds) {
    return mqn::GuardExport("MarquonDllCalcCalendarTimeToExpiration", 0.0,
                            [&] { return TimeToExpiration(foreignId, seconds, ExpiryClock::Calendar); });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllCalcCalendarTimeToExpiration);

// The library writes no log file: every diagnostic goes to standard output.
MQN_EXPORT void MarquonDllInitLogger(const char*) {}
MQN_CHECK_EXPORT_TYPE(MarquonDllInitLogger);

MQN_EXPORT void MarquonDllUseUserRates(const char* symbol, bool useUserRates) {
    mqn::GuardExport("MarquonDllUseUserRates", [&] {
        CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr;
        if (!underlying)
            return;
        if (!underlying->HasOptionPart())
            LOG_WARNING << "MarquonDllUseUserRates: underlying wasn't initialized, " << symbol;
        underlying->m_bUseUserRates.store(useUserRates);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllUseUserRates);

MQN_EXPORT void MarquonDllAddRoot2SymbolMapping(const char* underlyingSymbol, const char* root) {
    mqn::GuardExport("MarquonDllAddRoot2SymbolMapping", [&] {
        if (underlyingSymbol && root)
            addRoot2SymbolMap(underlyingSymbol, root);
    });
}
MQN_CHECK_EXPORT_TYPE(MarquonDllAddRoot2SymbolMapping);
