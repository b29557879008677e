#pragma once
// The library's registry of records: underlyings by symbol, options from their identifiers,
// option roots to underlying symbols, yield-curve loading and the clean-up of every record.
// All of it runs on the control thread; processing threads read meanwhile under shared locks.
#include <string>

#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered_map.hpp>

#include "CalcsLibrary/base/Containers.h"
#include "CalcsLibrary/base/mqnTypes.h"

class CBaseUnderlyingRecord;
class CBaseOptionRecord;

// The load-time globals are all defined in EntitiesManagement.cpp, built in this order and
// destroyed in reverse: these four, then g_yieldCurve, g_optionExpiryTypes and g_calcThreads
// (declared beside their classes), so the processing threads end before what they read goes.
//
// Underlying symbol to record; the records are owned by the underlying container.
extern CHashContainer<CBaseUnderlyingRecord, std::string, boost::unordered_map<std::string, CBaseUnderlyingRecord*>>
    g_underlyingHashContainer;
// Option root to underlying symbol.
extern CThreadSafeLockingMap<std::string, std::string> g_root2SymbolMapping;
// Serialises the creation of underlying records; taken before the symbol container's lock.
extern boost::mutex g_attachUnderlyingMutex;
// The reading exports against the freeing of records. Shared: each reading export, from its
// look-up to its last read of a record (any thread, the result callback's included). Exclusive:
// CleanUpRecords while it frees records and empties the maps. It comes before every record lock
// in the library's order and is taken with no library lock held, except by a result callback,
// which runs with its processing slot's process mutex held; clean-up has waited for those
// mutexes before it takes this one, and takes nothing but leaves under it.
extern boost::shared_mutex g_registryLock;

// Index symbols whose roots map to "^" + root.
constexpr int kOptionable2Count = 32;
extern const char* const s_Optionable2[kOptionable2Count];

// Capacity of an underlying symbol, terminator excluded.
constexpr int kMaxSymbolLength = 15;

CBaseUnderlyingRecord* FindUnderlying(const char* symbol);
// The known record of the symbol, else a new one (with its yield curve from the callback, asked
// before the record can be found: a callback that throws leaves no record); null when creation
// fails. length is not used: at most 15 characters of the symbol are kept.
CBaseUnderlyingRecord* CreateMqnUnderlyingRecord(const char* symbol, int length, long long foreignId);
// How a registration ended: the record (new, or registered already for the same contract), or
// none; refused when one of the bounds of CGlobalSettings (nMAX_OPTION_RECORDS,
// nMAX_OPTION_GROUPS, nMAX_UNDERLYINGS) stopped it.
struct OptionRegistration {
    CBaseOptionRecord* record = nullptr;
    bool refused = false;
};
// A new option record attached to its underlying and expiry group and published, or the
// registered record of the same contract. All or nothing: without a record, nothing of the
// registration remains (no record, no link, no new underlying or group, no mapped id), also when
// a callback throws (the exception goes on to the caller). Every callback but the dividends runs
// before anything is created, with no library lock held; the new group's dividend load is left
// pending (LoadRegistrationDividends).
OptionRegistration RegisterOptionRecord(const MQNOptionIdentifier& id, long long foreignId, int nonStandard);
// The dividend loads left pending on the record's underlying: the last step of a registration,
// after its locks are released. A throwing dividend callback goes on to the caller; the record stays
// live and its group's load stays pending for the next registration.
void LoadRegistrationDividends(const CBaseOptionRecord& record);
// RegisterOptionRecord, then LoadRegistrationDividends; null when no record.
CBaseOptionRecord* CreateMqnOptionRecord(const MQNOptionIdentifier& id, long long foreignId, int nonStandard);
// The export's line for a registration that gave no record (other than a refusal, logged apart),
// written for the first of a burst (BurstLog).
void LogCannotCreateOption(long long foreignId);
// The underlying symbol of a root: a mapped root's symbol, else the root before its first digit
// with the SPXW/SPXQ/SPYJ cut, dots removed and index symbols given their "^". Writes at most
// outCapacity bytes of out (zeroed first); callers pass one byte less than their buffer.
void OptionRootToUnderlying(const char* root, int rootLength, char* out, int outCapacity);
void addRoot2SymbolMap(const char* underlying, const char* root);
// The symbol's curve (the global one for null) as one change; nothing for a count below 1.
void SetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count);
// The symbol's curve (the global one for null) from the caller's callback, asked as of the date
// (an underlying's with the zero date) for at most 120 points into a zeroed buffer; the count it
// returns is held within 0 and 120.
void LoadYieldCurve(MqnYieldCurveCallback callback, const char* symbol, const MqnSimpleDate& date);
void CleanUpUnderlyings();
// Discards the queued revaluations, waits for the running ones, then, once no reading export
// holds a record (g_registryLock), deletes every record and empties the maps. Yield curves,
// expiry types, the calendar and the threads stay.
void CleanUpRecords();
