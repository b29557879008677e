#include "CalcsLibrary/engine/EntitiesManagement.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/BurstLog.h"
#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "CalcsLibrary/marketdata/Calendar.h"
#include "CalcsLibrary/marketdata/ExpiryType.h"
#include "CalcsLibrary/marketdata/YieldCurve.h"
#include "common/Logging.h"

// The globals of library load, all in this one file so that they are built in this order and
// destroyed in reverse: the processing threads go first, before anything a revaluation reads.
CHashContainer<CBaseUnderlyingRecord, std::string, boost::unordered_map<std::string, CBaseUnderlyingRecord*>>
    g_underlyingHashContainer;
CThreadSafeLockingMap<std::string, std::string> g_root2SymbolMapping;
boost::mutex g_attachUnderlyingMutex;
boost::shared_mutex g_registryLock;
CYieldCurve g_yieldCurve;
COptionExpiryType g_optionExpiryTypes;
CProcessingThread g_calcThreads[kMaxCalcThreads];

namespace {

constexpr int kYieldCurveCapacity = 120;

// The symbol key of a caller's string: at most the 15 characters a record keeps.
std::string SymbolKey(const char* symbol) { return std::string(symbol, strnlen(symbol, kMaxSymbolLength)); }

// "%.4d-%.2d-%.2d"
std::string FormatDate(const Date& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", d.m_year, d.m_month, d.m_day);
    return text;
}

// Month code: 'A'-'L' January-December calls, 'M'-'X' puts, anything else month 0 and a call.
void DecodeMonth(char code, int& month, char& right) {
    month = 0;
    right = 'c';
    if (code >= 'A' && code <= 'L') {
        month = code - 'A' + 1;
    } else if (code >= 'M' && code <= 'X') {
        month = code - 'M' + 1;
        right = 'p';
    }
}

// Deletes every record of a container (each empties its own slot), then frees its chunks.
template <class Record>
void DeleteAll(CAllocator<Record*>& records) {
    for (uint64_t i = 0, n = records.Count(); i < n; ++i) {
        Record* record = nullptr;
        if (records.Get(i, record))
            delete record;
    }
    records.Clear();
}

}  // namespace

const char* const s_Optionable2[kOptionable2Count] = {
    "^AUM", "^AUX", "^AVSP", "^BKX", "^CDD", "^DJX",   "^EPX", "^EUI", "^EUU",   "^GBP", "^GVZ",
    "^HGX", "^MNX", "^NDX",  "^OEX", "^OSX", "^RUT",   "^SML", "^SOX", "^SPX",   "^SPXPM", "^UTY",
    "^VXEEM", "^VIX", "^XAU", "^XDA", "^XDB", "^XDC", "^XDE", "^XDS", "^XEO", "^XSP"};

void OptionRootToUnderlying(const char* root, int rootLength, char* out, int outCapacity) {
    if (!root || !out || rootLength < 1 || outCapacity < 1)
        return;
    std::memset(out, 0, static_cast<std::size_t>(outCapacity));
    const std::size_t rootSize = strnlen(root, static_cast<std::size_t>(rootLength));
    const std::size_t capacity = static_cast<std::size_t>(outCapacity);

    std::string mapped;
    if (g_root2SymbolMapping.GetValue(std::string(root, rootSize), mapped)) {
        std::memcpy(out, mapped.data(), std::min(mapped.size(), capacity));
        return;
    }

    // The symbol ends before the root's first digit.
    std::string symbol;
    for (std::size_t i = 0; i < rootSize && i < capacity; ++i) {
        if (std::isdigit(static_cast<unsigned char>(root[i])))
            break;
        symbol += root[i];
    }
    if (symbol.empty())
        return;
    if (symbol.compare(0, 4, "SPXW") == 0 || symbol.compare(0, 4, "SPXQ") == 0 || symbol.compare(0, 4, "SPYJ") == 0) {
        symbol.resize(3);
    } else {
        std::string withoutDots;
        for (char c : symbol)
            if (c != '.')
                withoutDots += c;
        symbol.swap(withoutDots);
    }
    for (const char* index : s_Optionable2) {
        if (symbol == index + 1) {
            symbol = index;
            break;
        }
    }
    std::memcpy(out, symbol.data(), std::min(symbol.size(), capacity));
}

void addRoot2SymbolMap(const char* underlying, const char* root) {
    if (!underlying || !root)
        return;
    g_root2SymbolMapping.SetValue(root, underlying);
}

void SetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    if (count < 1 || !points)
        return;
    std::vector<CYieldCurve::MonthPoint> months;
    months.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const MqnYieldCurveData& point = points[i];
        months.push_back({Date(point.date.year, point.date.month, point.date.day), point.interestRate,
                          point.stockRate});
    }
    // Built aside and put in place at once: processing threads price from it meanwhile.
    g_yieldCurve.ReplaceCurve(symbol, months);
}

CBaseUnderlyingRecord* FindUnderlying(const char* symbol) {
    if (!symbol)
        return nullptr;
    return g_underlyingHashContainer.Find(SymbolKey(symbol));
}

void LoadYieldCurve(MqnYieldCurveCallback callback, const char* symbol, const MqnSimpleDate& date) {
    std::vector<MqnYieldCurveData> points(kYieldCurveCapacity);  // zeroed
    int count = callback(symbol, date, points.data(), kYieldCurveCapacity);
    count = std::min(std::max(count, 0), kYieldCurveCapacity);
    SetYieldCurve(symbol, points.data(), count);
}

CBaseUnderlyingRecord* CreateMqnUnderlyingRecord(const char* symbol, int, long long foreignId) {
    if (!symbol)
        return nullptr;
    boost::lock_guard<boost::mutex> attach(g_attachUnderlyingMutex);
    const std::string key = SymbolKey(symbol);
    if (CBaseUnderlyingRecord* known = g_underlyingHashContainer.Find(key))
        return known;

    std::unique_ptr<CBaseUnderlyingRecord> record;
    try {
        record.reset(new CBaseUnderlyingRecord);
        record->pfDiviCallback = g_ClientDiviCallback.load();
        record->SetSymbol(key.c_str());
    } catch (...) {
        LOG_ERROR << "CreateMqnUnderlyingRecord unhandled exception:" << key;
        return nullptr;
    }
    // The curve comes before anyone can find the record: a callback that throws leaves no
    // underlying behind.
    if (const MqnYieldCurveCallback yieldCallback = g_ClientYieldCallback.load())
        LoadYieldCurve(yieldCallback, record->GetSymbol(), MqnSimpleDate{0, 0, 0});
    try {
        g_underlyingHashContainer.Insert(key, record.get());
    } catch (...) {
        LOG_ERROR << "CreateMqnUnderlyingRecord unhandled exception:" << key;
        return nullptr;
    }
    record->SetForeignID(static_cast<int>(foreignId));
    return record.release();
}

namespace {

// A tree can fail or be refused at every one of its options: each of these lines is written for
// the first of a burst, then counted (the refusal's line once, the others a hundred times).
BurstLog g_refusedRecordLines("option records at their bound", 1);
BurstLog g_refusedGroupLines("expiry groups at their bound", 1);
BurstLog g_refusedUnderlyingLines("underlyings at their bound", 1);
BurstLog g_foundPreviousLines("found prev option rec", 100);
BurstLog g_cannotAttachLines("CreateMqnOptionRecord, can't attach rec", 100);
BurstLog g_cannotCreateLines("Can't create option record", 100);

// What an option identifier names, decoded, with the symbol of its underlying.
struct OptionContract {
    char root[OptionData::kRootSize] = {};  // within the identifier's 5 bytes, terminated
    char symbol[kMaxSymbolLength + 1] = {};
    Date expiry;
    double strike = 0.0;
    char right = 'c';
    int isPut = 0;
};

// The contract, copied field by field, and its underlying symbol from the root (the caller's
// callback when set); whatever the callback leaves, the symbol ends with a NUL.
OptionContract DecodeContract(const MQNOptionIdentifier& id) {
    OptionContract c;
    std::memcpy(c.root, id.root, strnlen(id.root, sizeof id.root));
    int month = 0;
    DecodeMonth(id.month, month, c.right);
    c.expiry = Date(id.year + 2000, month, id.day);
    c.strike = id.strike / 1000.0;
    c.isPut = c.right == 'p' ? 1 : 0;
    if (const MqnRootToUnderlyingCallback rootCallback = g_OptionRootToUnderlying.load())
        rootCallback(c.root, sizeof id.root, c.symbol, kMaxSymbolLength);
    else
        OptionRootToUnderlying(c.root, sizeof id.root, c.symbol, kMaxSymbolLength);
    c.symbol[kMaxSymbolLength] = '\0';
    return c;
}

// The record registered already for the same contract on the underlying, logged; null when none.
CBaseOptionRecord* FindRegisteredContract(const CBaseUnderlyingRecord& underlying, const OptionContract& c,
                                          long long foreignId) {
    CBaseOptionRecord* found = underlying.GetOptionRecordByRootExpiryStrikeType(c.root, c.expiry, c.strike, c.isPut);
    if (found && g_foundPreviousLines.Admit()) {
        LOG_ERROR << "found prev option rec: " << found->GetForeignID() << " " << found->m_pData->m_underlyingSymbol
                  << " " << FormatDate(found->m_pData->m_expiry) << " " << found->m_pData->m_strike << " "
                  << (found->m_pData->m_right == 'p' ? 1 : 0) << ", new id:" << foreignId;
    }
    return found;
}

// Whether the contract can join its underlying's groups (an underlying not yet created takes any
// strike that attaching takes); the zero-strike line is printed as attaching prints it.
bool Attachable(const CBaseUnderlyingRecord* underlying, const OptionContract& c, bool& newGroup) {
    newGroup = true;
    if (!underlying)
        return CBaseUnderlyingRecord::AttachableStrike(c.strike);
    boost::shared_lock<SharedMutex> structure(underlying->m_lock);
    return underlying->CanAttach(c.root, c.expiry, c.strike, c.right == 'c', newGroup);
}

void LogCannotAttach(const OptionContract& c, long long foreignId) {
    if (!g_cannotAttachLines.Admit())
        return;
    LOG_WARNING << "CreateMqnOptionRecord, can't attach rec:" << foreignId << " " << c.symbol << " "
                << FormatDate(c.expiry) << " " << c.strike << " " << c.isPut << ". It'll be deleted";
}

// The record, filled; nobody finds it until it is published. Null (logged) when creating it
// fails.
std::unique_ptr<CBaseOptionRecord> NewOptionRecord(const OptionContract& c, long long foreignId, int nonStandard) {
    std::unique_ptr<CBaseOptionRecord> record;
    try {
        record.reset(new CBaseOptionRecord);
        record->SetForeignID(foreignId);
        record->SetContract(c.root, c.symbol, nonStandard, c.expiry, c.strike, c.right);
    } catch (...) {
        LOG_ERROR << "new CBaseOptionRecord unhandled exception: foreignid" << foreignId;
        return nullptr;
    }
    return record;
}

// How the option's expiry settles: its weekday and cycle from the calendar (weekday 0 and no
// cycle for a date outside it, no real date among them), settlement and exercise style from the
// caller's callback or the expiry-type table. Asked with no lock held, before the record exists.
struct ExpiryAnswer {
    int weekday = 0;
    int cycle = 3;
    bool amSettled = false;
    bool european = false;
};

// The calendar's weekday and cycle of the date. The calendar is read-only after load and a tree
// comes date by date: the last date's answer is kept (per thread).
void CalendarDay(const Date& expiry, int& weekday, int& cycle) {
    struct Day {
        bool known = false;
        Date date;
        int weekday = 0;
        int cycle = 3;
    };
    thread_local Day last;
    if (!last.known || !(last.date == expiry)) {
        last.known = true;
        last.date = expiry;
        last.weekday = 0;
        const int dayIndex = gCalendar.Find(expiry.m_year, expiry.m_month, expiry.m_day);
        CalendarDate day;
        if (dayIndex >= 0 && gCalendar.GetDay(dayIndex, day))
            last.weekday = day.Weekday();
        last.cycle = gCalendar.GetExpiryCycle(expiry.m_year, expiry.m_month, expiry.m_day);
    }
    weekday = last.weekday;
    cycle = last.cycle;
}

ExpiryAnswer AskExpiryType(const OptionContract& c) {
    ExpiryAnswer a;
    CalendarDay(c.expiry, a.weekday, a.cycle);
    // The option's own flag: an index's options are European unless the answer says otherwise.
    a.european = c.symbol[0] == '^';
    if (const MqnExpiryTypeCallback expiryCallback = g_OptionGetExpiryType.load())
        expiryCallback(c.root, static_cast<unsigned char>(a.cycle), a.amSettled, a.european);
    else
        g_optionExpiryTypes.GetExpiryType(c.root, static_cast<unsigned char>(a.cycle), a.amSettled, a.european);
    return a;
}

// Attaches the record to its underlying's group, settles its expiry type and publishes it, in one
// hold of the underlying's lock; false when it cannot be attached after all (a registration made
// from a callback took its place). Everything that allocates comes before the record is linked:
// it is never left linked and unpublished.
bool AttachAndPublish(CBaseUnderlyingRecord& underlying, CBaseOptionRecord& record, const ExpiryAnswer& answer) {
    const bool addedId = record.PrepareForeignId();
    try {
        boost::unique_lock<SharedMutex> structure(underlying.m_lock);
        underlying.AttachOptionRecord(&record, g_ClientDiviCallback.load(), CGlobalClock::GetTapeTime());
        if (!record.m_pOptionGroup) {
            record.ForgetForeignId(addedId);
            return false;
        }
        record.m_bEuropean = answer.european;
        record.m_pOptionGroup->SetExpiryType(answer.weekday == 6, answer.weekday == 3, answer.cycle == 1,
                                             answer.cycle == 2, answer.amSettled);
        record.Publish();
        return true;
    } catch (...) {
        record.ForgetForeignId(addedId);
        throw;
    }
}

// A registration refused at one of the bounds, logged for the first of a burst.
OptionRegistration Refused(BurstLog& lines, const char* what, std::size_t bound, long long foreignId) {
    if (lines.Admit())
        LOG_WARNING << what << " at their bound of " << bound << ": registration refused, foreign id " << foreignId;
    OptionRegistration refused;
    refused.refused = true;
    return refused;
}

// The bound a new record, and the group and underlying it would need, would pass; null when none.
BurstLog* PassedBound(bool newGroup, bool newUnderlying, const char*& what, std::size_t& bound) {
    struct Bound {
        bool applies;
        std::size_t live;
        const std::atomic<std::size_t>& max;
        BurstLog& lines;
        const char* what;
    };
    const Bound bounds[] = {
        {true, CBaseOptionRecord::LiveRecords(), CGlobalSettings::nMAX_OPTION_RECORDS, g_refusedRecordLines,
         "option records"},
        {newGroup, COptionGroup::LiveGroups(), CGlobalSettings::nMAX_OPTION_GROUPS, g_refusedGroupLines,
         "expiry groups"},
        {newUnderlying, CBaseUnderlyingRecord::LiveUnderlyings(), CGlobalSettings::nMAX_UNDERLYINGS,
         g_refusedUnderlyingLines, "underlyings"},
    };
    for (const Bound& b : bounds) {
        if (b.applies && b.live >= b.max.load()) {
            what = b.what;
            bound = b.max.load();
            return &b.lines;
        }
    }
    return nullptr;
}

}  // namespace

OptionRegistration RegisterOptionRecord(const MQNOptionIdentifier& id, long long foreignId, int nonStandard) {
    const OptionContract contract = DecodeContract(id);
    // The underlying, and the contract when it is registered already.
    CBaseUnderlyingRecord* underlying = FindUnderlying(contract.symbol);
    if (underlying) {
        if (CBaseOptionRecord* found = FindRegisteredContract(*underlying, contract, foreignId))
            return {found};
    }
    // Every callback before anything is created or linked: one that throws leaves nothing behind.
    bool newGroup = true;
    if (!Attachable(underlying, contract, newGroup)) {
        LogCannotAttach(contract, foreignId);
        return {};
    }
    const char* what = nullptr;
    std::size_t bound = 0;
    if (BurstLog* lines = PassedBound(newGroup, !underlying, what, bound))
        return Refused(*lines, what, bound, foreignId);
    const ExpiryAnswer answer = AskExpiryType(contract);
    std::unique_ptr<CBaseOptionRecord> record = NewOptionRecord(contract, foreignId, nonStandard);
    if (!record)
        return {};
    if (!underlying)
        underlying = CreateMqnUnderlyingRecord(contract.symbol, static_cast<int>(std::strlen(contract.symbol)), -1);
    // Without an underlying it stays without a group: never revalued.
    if (!underlying) {
        LOG_WARNING << "CreateMqnOptionRecord, if( pUnderlyingRecord && pUnderlyingRecord->ExcludedSymbol() == false ):"
                    << contract.symbol;
        record->Publish();
        return {record.release()};
    }
    if (!AttachAndPublish(*underlying, *record, answer)) {
        LogCannotAttach(contract, foreignId);
        return {};
    }
    return {record.release()};
}

void LogCannotCreateOption(long long foreignId) {
    if (g_cannotCreateLines.Admit())
        LOG_ERROR << "Can't create option record: " << foreignId;
}

void LoadRegistrationDividends(const CBaseOptionRecord& record) {
    if (CBaseUnderlyingRecord* underlying = record.m_pUnderlyingRecord)
        underlying->LoadPendingDividends();
}

CBaseOptionRecord* CreateMqnOptionRecord(const MQNOptionIdentifier& id, long long foreignId, int nonStandard) {
    CBaseOptionRecord* record = RegisterOptionRecord(id, foreignId, nonStandard).record;
    if (record)
        LoadRegistrationDividends(*record);
    return record;
}

void CleanUpUnderlyings() {
    g_underlyingHashContainer.Clear();
    g_root2SymbolMapping.ClearMap();
}

void CleanUpRecords() {
    // Nothing queued before this point runs later, and the running revaluations end first. Only
    // then the registry's lock: a result callback may be reading inputs under its reader side.
    DiscardQueuedRecords();
    BurstLog::FlushAll();
    boost::unique_lock<boost::shared_mutex> freeing(g_registryLock);
    CleanUpUnderlyings();

    DeleteAll(CBaseUnderlyingRecord::s_UnderlyingContainer);
    DeleteAll(CBaseOptionRecord::s_OptionContainer);

    CBaseOptionRecord::s_mapForeignToRecordIds.ClearMap();
}
