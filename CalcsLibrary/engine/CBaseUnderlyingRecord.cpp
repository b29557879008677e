/*
 * Keeps the records of underlyings: their prices, the calculation price derived from them, and the
 * options registered on each. The options sit in a vector of groups sorted by expiry, one group
 * per expiry and root, and each group links its strikes in ascending order. Where a strike has
 * both rights, the call is in the list and the put is reached only as its pair. AttachOptionRecord
 * builds this structure and marks new groups whose dividends LoadPendingDividends loads
 * afterwards. m_lock covers the option part, while m_priceLock covers bid, ask and last, so a
 * price write does not wait for a walk of the options.
 */
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "common/Logging.h"

namespace {
constexpr double kEps = 1e-6;

// Compares at most the six bytes of a stored root. Stored roots have at most five characters, so a
// longer search text matches none.
bool SameRoot(const char* a, const char* b) { return std::strncmp(a, b, OptionData::kRootSize) == 0; }

bool SameDate(const Date& a, const Date& b) { return a == b; }
}  // namespace

CAllocator<CBaseUnderlyingRecord*> CBaseUnderlyingRecord::s_UnderlyingContainer(512);

// The slot's position becomes the record index. A failed push throws, so no record exists without
// an index.
CBaseUnderlyingRecord::CBaseUnderlyingRecord() {
    const uint64_t index = s_UnderlyingContainer.Push(this);
    if (index == CAllocator<CBaseUnderlyingRecord*>::kInvalidIndex)
        throw std::bad_alloc();
    m_recordIndex = static_cast<int>(index);
}

// Nulls the slot, so that a look-up by this index meets null instead of a destroyed record.
CBaseUnderlyingRecord::~CBaseUnderlyingRecord() {
    if (m_recordIndex >= 0)
        s_UnderlyingContainer.Set(static_cast<uint64_t>(m_recordIndex), nullptr);
}

void CBaseUnderlyingRecord::SetForeignID(int id) { IRecord::SetForeignID(static_cast<long long>(id)); }

// Clearing the whole buffer and copying at most kSymbolSize - 1 characters keeps the symbol
// NUL-terminated. A longer symbol is cut, and null gives an empty one.
void CBaseUnderlyingRecord::SetSymbol(const char* symbol) {
    std::memset(m_symbol, 0, sizeof m_symbol);
    if (symbol)
        std::memcpy(m_symbol, symbol, strnlen(symbol, kSymbolSize - 1));
}

// The lock covers only the test for groups and is released before the callback runs. A callback
// that took m_lock exclusively while this thread still held it shared would deadlock.
void CBaseUnderlyingRecord::Update(int) {
    bool hasGroups = false;
    {
        boost::shared_lock<boost::shared_mutex> lock(m_lock);
        hasGroups = m_pOptionData && !m_pOptionData->m_groups.empty();
    }
    if (!hasGroups) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "underlying update skipped %s\n", m_symbol);
        // snprintf returns the length of the uncut text, so the length is capped at the 63
        // characters the buffer can hold.
        if (n > 0)
            Logging::writeUntagged(std::string(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
        return;
    }
    if (const CGlobalSettings::UnderlyingPostProcessFn post = CGlobalSettings::pfUnderlyingPostProcess.load())
        post(this);
}

// Both sides change in one hold of the lock, so GetNbboPrcices cannot pair the bid of one quote
// with the ask of another.
void CBaseUnderlyingRecord::SetBidAsk(const double& bid, const double& ask) {
    boost::unique_lock<boost::shared_mutex> lock(m_priceLock);
    m_bid = bid;
    m_ask = ask;
}

void CBaseUnderlyingRecord::SetLastTradePrice(const double& last) {
    boost::unique_lock<boost::shared_mutex> lock(m_priceLock);
    m_lastTradePrice = last;
}

void CBaseUnderlyingRecord::GetNbboPrcices(double& bid, double& ask, double& last) const {
    boost::shared_lock<boost::shared_mutex> lock(m_priceLock);
    bid = m_bid;
    ask = m_ask;
    last = m_lastTradePrice;
}

void CBaseUnderlyingRecord::UpgradeToOptionableUnderlying() {
    boost::unique_lock<boost::shared_mutex> lock(m_lock);
    UpgradeToOptionableUnderlyingLocked();
}

// The caller holds m_lock exclusively. The mutex is not recursive, so taking it again here would
// deadlock. An existing option part is kept, so repeated calls lose no groups.
void CBaseUnderlyingRecord::UpgradeToOptionableUnderlyingLocked() {
    if (m_pOptionData)
        return;
    m_pOptionData = boost::make_shared<COptionableUnderlyingStructs>();
}

bool CBaseUnderlyingRecord::HasOptionPart() const {
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    return static_cast<bool>(m_pOptionData);
}

// Kind 1 takes the last trade and kind 2 the middle of bid and ask; other kinds change nothing. A
// price that fails its test leaves the previous calculation price standing.
void CBaseUnderlyingRecord::UpdateUnderlyingCalcPrice(int kind) {
    // Control thread: the only writer of the option part.
    COptionableUnderlyingStructs* data = m_pOptionData.get();
    if (!data)
        return;
    double bid = 0.0, ask = 0.0, last = 0.0;
    GetNbboPrcices(bid, ask, last);
    if (kind == 1) {
        if (last > kEps)
            data->m_calcPrice.store(last);
    } else if (kind == 2) {
        // Until there is a price the spread limits are five times wider: under 0.25 or under 5% of
        // the ask, afterwards under 0.05 or under 1%. A quote of 10.00 to 10.20 has a spread of
        // 0.20, about 1.96% of the ask, so it sets 10.10 as a first price but cannot replace an
        // existing one.
        const double f = data->m_calcPrice.load() < kEps ? 5.0 : 1.0;
        if (ask > bid + kEps && bid > kEps && ask > kEps) {
            const double spread = std::fabs(ask - bid);
            if (spread < 0.05 * f || spread / ask < 0.01 * f)
                data->m_calcPrice.store((bid + ask) / 2.0);
        }
    }
}

double CBaseUnderlyingRecord::GetCalculationPrice() const {
    const COptionableUnderlyingStructs* data = m_pOptionData.get();
    return data ? data->m_calcPrice.load() : 0.0;
}

// Runs with m_lock held exclusively by the caller. Returns the index of the record's group, or -1
// when the strike is not positive or the strike list refuses the record. The index holds only
// until another group is inserted before it.
int CBaseUnderlyingRecord::AttachOptionRecord(CBaseOptionRecord* record, MqnDividendCallback, const DateTime&) {
    UpgradeToOptionableUnderlyingLocked();
    if (record->m_pData->m_strike < kEps) {
        Logging::writeUntagged("if( pOptionRecord->m_pData->m_strike < EPS )\n");
        return -1;
    }
    record->m_pUnderlyingRecord = this;

    std::vector<boost::shared_ptr<COptionGroup>>& groups = m_pOptionData->m_groups;
    const Date& expiry = record->m_pData->m_expiry;
    int result = -1;
    bool placed = false;
    // Stops at the first group that matches or expires later. With groups for 15 March and 21 June
    // of one year, a record for 17 May passes March and is inserted at index 1, moving June to 2.
    // A group of the same date but another root is passed over, so a new root lands behind the
    // groups of its date.
    for (std::size_t i = 0; i < groups.size() && !placed; ++i) {
        const Date& g = groups[i]->m_pHead->m_pData->m_expiry;
        if (g.m_year < expiry.m_year)
            continue;
        if (g.m_year > expiry.m_year) {
            result = InsertGroup(i, record);
            placed = true;
        } else if (SameDate(g, expiry) && SameRoot(groups[i]->m_pHead->m_pData->m_root, record->m_pData->m_root)) {
            result = InsertIntoStrikeList(groups[i], record);
            placed = true;
        } else if (g.m_month > expiry.m_month || (g.m_month == expiry.m_month && expiry.m_day < g.m_day)) {
            result = InsertGroup(i, record);
            placed = true;
        }
    }
    if (!placed)
        result = InsertGroup(groups.size(), record);
    if (result < 0)
        return result;

    const boost::shared_ptr<COptionGroup>& group = groups[static_cast<std::size_t>(result)];
    record->m_pOptionGroup = group;
    group->m_pUnderlying = this;
    // True only when the record has just opened its group. The dividends are merely marked here
    // because the lock is held; later records of the group do not mark it again.
    const bool alone = group->m_pHead == record && !record->m_pPairedRecord && !record->m_pNextRecord &&
                       !record->m_pLastRecord;
    if (alone && pfDiviCallback && CGlobalSettings::bLOAD_DIVIDENDS_FROM_DB)
        group->m_bDividendsPending = true;
    return result;
}

int CBaseUnderlyingRecord::InsertGroup(std::size_t position, CBaseOptionRecord* record) {
    std::vector<boost::shared_ptr<COptionGroup>>& groups = m_pOptionData->m_groups;
    groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(position),
                  boost::make_shared<COptionGroup>(this, static_cast<int>(position), record));
    // Each group stores its own position, which InsertIntoStrikeList returns as the result of an
    // attach, so the groups moved up by the insertion must be renumbered.
    for (std::size_t i = position + 1; i < groups.size(); ++i)
        groups[i]->m_index = static_cast<int>(i);
    return static_cast<int>(position);
}

// Walks up from the lowest strike until it finds the same strike, the end of the list or a higher
// strike. Given 95, 100 and 105, a 102 stops at 105 and is linked between 100 and 105. Refusals
// return -1 before any link is changed.
int CBaseUnderlyingRecord::InsertIntoStrikeList(const boost::shared_ptr<COptionGroup>& group, CBaseOptionRecord* record) {
    const double strike = record->m_pData->m_strike;
    CBaseOptionRecord* current = group->m_pHead;
    int steps = 0;
    while (current && !(current->m_pData->m_strike > strike)) {
        if (std::fabs(current->m_pData->m_strike - strike) < kEps) {
            // One call and one put per strike; the call is the one listed.
            if (current->m_pPairedRecord || current->IsCall() == record->IsCall())
                return -1;
            current->m_pPairedRecord = record;
            record->m_pPairedRecord = current;
            // A call arriving after its put takes over the put's place in the list, including the
            // head if the put was first. An arriving put needs only the pairing.
            if (record->IsCall()) {
                record->m_pNextRecord = current->m_pNextRecord;
                record->m_pLastRecord = current->m_pLastRecord;
                if (record->m_pNextRecord)
                    record->m_pNextRecord->m_pLastRecord = record;
                if (record->m_pLastRecord)
                    record->m_pLastRecord->m_pNextRecord = record;
                else
                    group->m_pHead = record;
                // The put has left the list, so its old links are cleared; otherwise a walk
                // starting from it would still run into the neighbours.
                current->m_pNextRecord = nullptr;
                current->m_pLastRecord = nullptr;
            }
            return group->m_index;
        }
        if (!current->m_pNextRecord) {
            current->m_pNextRecord = record;
            record->m_pLastRecord = current;
            return group->m_index;
        }
        current = current->m_pNextRecord;
        // Bounds the walk: a record that needs more than kMaxStrikeSteps moves is refused.
        if (++steps > kMaxStrikeSteps)
            return -1;
    }
    // Reached without a current record only if the list was empty, since a strike above all others
    // has already been appended.
    if (!current)
        return -1;
    // Before the first higher strike.
    record->m_pNextRecord = current;
    record->m_pLastRecord = current->m_pLastRecord;
    if (current->m_pLastRecord)
        current->m_pLastRecord->m_pNextRecord = record;
    else
        group->m_pHead = record;
    current->m_pLastRecord = record;
    return group->m_index;
}

// Flags are cleared under the lock, so a marked group is collected once. The loads run after the
// lock is released, and the copied shared pointers keep the groups alive meanwhile.
void CBaseUnderlyingRecord::LoadPendingDividends() {
    std::vector<boost::shared_ptr<COptionGroup>> pending;
    {
        boost::unique_lock<boost::shared_mutex> lock(m_lock);
        if (m_pOptionData) {
            for (const auto& group : m_pOptionData->m_groups) {
                if (group->m_bDividendsPending) {
                    group->m_bDividendsPending = false;
                    pending.push_back(group);
                }
            }
        }
    }
    for (const auto& group : pending)
        group->LoadDividendsFromCallback(pfDiviCallback);
}

// An isPut of 1 looks for a put, and any other value for a call. Returns null when nothing
// matches, when there is no option part or when root is null.
CBaseOptionRecord* CBaseUnderlyingRecord::GetOptionRecordByRootExpiryStrikeType(const char* root, Date expiry,
                                                                                 double strike, int isPut) const {
    const char right = isPut == 1 ? 'p' : 'c';
    auto matches = [&](const CBaseOptionRecord* r) {
        return r && r->m_pData->m_right == right && SameRoot(r->m_pData->m_root, root) &&
               SameDate(r->m_pData->m_expiry, expiry) && std::fabs(r->m_pData->m_strike - strike) < kEps;
    };
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    if (!m_pOptionData || !root)
        return nullptr;
    for (const auto& group : m_pOptionData->m_groups) {
        if (!SameDate(group->m_pHead->m_pData->m_expiry, expiry))
            continue;
        for (CBaseOptionRecord* r = group->m_pHead; r; r = r->m_pNextRecord) {
            if (matches(r))
                return r;
            // A put whose call is listed is not in the list itself, so it can be found only
            // through the pair.
            if (matches(r->m_pPairedRecord))
                return r->m_pPairedRecord;
        }
    }
    return nullptr;
}

void CBaseUnderlyingRecord::UpdateOptionsByRoot(const char* root) {
    if (!root)
        return;
    // Control thread, the only writer of the groups and lists: no lock of its own, each Update
    // takes the locks of a revaluation.
    for (const auto& group : GetGroups()) {
        if (!SameRoot(group->m_pHead->m_pData->m_root, root))
            continue;
        for (CBaseOptionRecord* r = group->m_pHead; r; r = r->m_pNextRecord) {
            r->Update(0);
            if (r->m_pPairedRecord)
                r->m_pPairedRecord->Update(0);
        }
    }
}

// Reloads every group, whether or not it is marked as pending, and leaves the marks as they are.
void CBaseUnderlyingRecord::RefreshDividends() {
    if (!HasOptionPart()) {
        LOG_WARNING << "RefreshDividends skipped, m_pOptionData is NULL";
        return;
    }
    for (const auto& group : GetGroups())
        group->LoadDividendsFromCallback(pfDiviCallback);
}

boost::shared_ptr<CNonStandardDeliverableContainer> CBaseUnderlyingRecord::GetDeliverable(const std::string& root) const {
    boost::shared_ptr<CNonStandardDeliverableContainer> deliverable;
    m_deliverables.GetValue(root, deliverable);
    return deliverable;
}

// Returns a copy made under the lock, so callers can walk it unlocked while its shared pointers
// keep the groups alive.
std::vector<boost::shared_ptr<COptionGroup>> CBaseUnderlyingRecord::GetGroups() const {
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    if (!m_pOptionData)
        return {};
    return m_pOptionData->m_groups;
}
