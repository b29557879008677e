/*
 * Brings the engine from a caller's settings to a running state, and frees its records again on
 * request. The clock and the calendar are set before this call starts a thread, the callbacks are
 * stored once the threads are started, and the yield curve comes last. That request is dated from
 * the clock, which must therefore already stand at the start date.
 */
#include "CalcsLibrary/engine/Initialization.h"

#include <algorithm>
#include <cstdint>

#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "CalcsLibrary/marketdata/ExpirationTime.h"

namespace {

MqnSimpleDate ClockDate() {
    const DateTime now = CGlobalClock::GetTapeTime();
    MqnSimpleDate date{};
    date.year = static_cast<std::uint16_t>(now.m_year);
    date.month = now.m_month;
    date.day = now.m_day;
    return date;
}

}  // namespace

MqnInitSettings DefaultInitSettings() {
    MqnInitSettings s{};
    s.threads = 2;
    s.tradingDayWeight = s.weekendDayWeight = s.holidayWeight = s.halfDayWeight = 1.0;
    return s;
}

void InitializeEngine(const MqnInitSettings& s) {
    CGlobalClock::ResetToDate(s.startDate.year, s.startDate.month, s.startDate.day);
    SetupHolidaysAndWeights(s.tradingDayWeight, s.weekendDayWeight, s.holidayWeight, s.halfDayWeight);
    PurgeProcessingQueues();
    // Threads still running from an earlier call are kept and counted. A request for 40 gives 16;
    // with 0, DistributeRecordToProcessingThread returns without posting anything.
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
        LoadYieldCurve(s.yieldCurve, nullptr, ClockDate());
}

void CleanUpRecordsAndClock() {
    CleanUpRecords();
    CGlobalClock::Reset();
}
