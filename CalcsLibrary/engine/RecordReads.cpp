/*
 * Answers read-only queries about options and underlyings by looking a record up and copying
 * values out while locks hold it still. Each function takes the registry lock shared before its
 * look-up and keeps it until it returns. The single-option read and the options-by-expiry read
 * both get their expiry seconds from one local helper, which works on its own copy of the moment.
 */
#include "CalcsLibrary/engine/RecordReads.h"

#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/marketdata/DateTime.h"

namespace {

// Held by each read from its look-up to its last read of a record.
using RegistryRead = boost::shared_lock<boost::shared_mutex>;

// The seconds value of the group's expiry moment (its date at 16:00 until one is set).
double ExpirySeconds(const CBaseOptionRecord& record, const COptionGroup& group) {
    DateTime expiry = group.m_bExpirySet
                          ? group.m_expiryTime
                          : DateTime(record.m_pData->m_expiry.m_year, record.m_pData->m_expiry.m_month,
                                     record.m_pData->m_expiry.m_day, 16, 0, 0, 0);
    // GetUnixTime returns a non-zero cached value as it is, so clearing it makes the seconds come
    // from the date and time fields. Only this copy is cleared; the group's own m_expiryTime keeps
    // its value.
    expiry.m_unixTime = 0.0;
    // GetUnixTime throws for an impossible date, so a moment that fails the check gives 0 instead.
    return expiry.IsValid() ? expiry.GetUnixTime() : 0.0;
}

}  // namespace

bool ReadCalcInputs(long long index, MqnCalcInputs& inputs) {
    const RegistryRead registry(g_registryLock);
    CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByIndex(index);
    if (!record)
        return false;
    // Filled under the record lock and handed over after its release, so the caller's memory is
    // not written while the record is locked.
    MqnCalcInputs copy;
    {
        boost::shared_lock<SharedMutex> lock(record->m_lock);
        copy = record->m_calcInputs;
    }
    inputs = copy;
    return true;
}

bool ReadOptionInputs(long long foreignId, OptionInputs& out) {
    const RegistryRead registry(g_registryLock);
    CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByForeignId(foreignId);
    if (!record)
        return false;
    // Record lock, then the underlying's (which guards the group pointer and its expiry).
    boost::shared_lock<SharedMutex> lock(record->m_lock);
    // Declared outside the if so that the lock lasts to the end of the function; without an
    // underlying it stays empty and locks nothing.
    boost::shared_lock<SharedMutex> structure;
    if (CBaseUnderlyingRecord* underlying = record->m_pUnderlyingRecord)
        structure = boost::shared_lock<SharedMutex>(underlying->m_lock);
    const boost::shared_ptr<COptionGroup> group = record->m_pOptionGroup;
    if (!group)
        return false;
    const MqnCalcInputs inputs = record->m_calcInputs;
    // Both failure exits lie above this first write, which is what keeps out unchanged on false.
    out.strike = static_cast<float>(record->m_pData->m_strike);
    out.expiry = ExpirySeconds(*record, *group);
    // A fraction becomes percent: 0.25 is reported as 25.
    out.volatility = inputs.v * 100.0;
    out.isPut = record->m_calcRight == 'p';
    out.dividendAmount = inputs.divAmount;
    out.dividendTime = inputs.divTime;
    out.rate = inputs.r;
    out.carry = inputs.b;
    out.model = inputs.model;
    out.midPrice = record->GetQuote().Mid();  // one quote's bid and ask
    return true;
}

bool ReadOptionsByExpiry(const char* symbol, MqnOptionsByExpiry& byExpiry) {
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
        // The chain is walked by strike and the other right is reached through the pair: with ids
        // 11 and 12 paired at the first strike and 21 unpaired at the next, the list becomes 11,
        // 12, 21.
        for (const CBaseOptionRecord* listed = head; listed; listed = listed->m_pNextRecord) {
            ids.push_back(listed->GetForeignID());
            if (listed->m_pPairedRecord)
                ids.push_back(listed->m_pPairedRecord->GetForeignID());
        }
        // An empty group has no head to take a date from, so its empty list goes under key 0.
        const double key = head ? ExpirySeconds(*head, *group) : 0.0;
        // Replaces what the key held: of two groups with equal seconds the later one's ids remain,
        // while entries under other keys stay.
        byExpiry[key] = std::move(ids);
    }
    return true;
}

void ReadUnderlyingPrices(const char* symbol, double& bid, double& ask, double& last) {
    const RegistryRead registry(g_registryLock);
    if (CBaseUnderlyingRecord* underlying = symbol ? FindUnderlying(symbol) : nullptr)
        underlying->GetNbboPrcices(bid, ask, last);
}

double ReadTimeToExpiration(long long foreignId, double seconds, ExpiryClock clock) {
    DateTime now;
    // Converted before any lock is taken, so unusable seconds return without waiting for the
    // registry.
    if (!DateTime::FromLocalSeconds(seconds, now))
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
