/*
 * Keeps one underlying's prices and its option groups, which are found by root and expiry and
 * ranked by position. Registration can ask CanAttach first; AttachOptionRecord then adds the
 * option to an existing group or has InsertGroup make one. New groups may be queued for dividends,
 * which LoadPendingDividends fetches later, outside the lock. m_lock guards the option part and
 * its groups, while m_priceLock guards bid, ask and last trade, so price writes do not wait for
 * group work. Several methods take no lock themselves and rely on the caller holding m_lock or
 * running on the control thread.
 */
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/BurstLog.h"
#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "common/Logging.h"

namespace {
constexpr double kEps = 1e-6;

// Compares the terminator too: a stored root has at most 5 characters, so a longer argument that
// merely starts with it does not match.
bool SameRoot(const char* a, const char* b) { return std::strncmp(a, b, OptionData::kRootSize) == 0; }
}  // namespace

CAllocator<CBaseUnderlyingRecord*> CBaseUnderlyingRecord::s_UnderlyingContainer(512);
std::atomic<std::size_t> CBaseUnderlyingRecord::s_liveUnderlyings{0};

CBaseUnderlyingRecord::CBaseUnderlyingRecord() {
    // The record can be found in the container from here on, before its id and symbol are set. If
    // the push fails, the constructor throws and the destructor never runs, so the live count
    // stays balanced.
    const uint64_t index = s_UnderlyingContainer.Push(this);
    if (index == CAllocator<CBaseUnderlyingRecord*>::kInvalidIndex)
        throw std::bad_alloc();
    m_recordIndex = static_cast<int>(index);
    s_liveUnderlyings.fetch_add(1);
}

CBaseUnderlyingRecord::~CBaseUnderlyingRecord() {
    // The slot is emptied, not removed, so the indexes of the other records stay valid.
    if (m_recordIndex >= 0)
        s_UnderlyingContainer.Set(static_cast<uint64_t>(m_recordIndex), nullptr);
    s_liveUnderlyings.fetch_sub(1);
}

void CBaseUnderlyingRecord::SetForeignID(int id) { IRecord::SetForeignID(static_cast<long long>(id)); }

void CBaseUnderlyingRecord::SetSymbol(const char* symbol) {
    // Clearing first and copying at most kSymbolSize - 1 characters keeps the symbol
    // NUL-terminated; a null argument leaves it empty.
    std::memset(m_symbol, 0, sizeof m_symbol);
    if (symbol)
        std::memcpy(m_symbol, symbol, strnlen(symbol, kSymbolSize - 1));
}

void CBaseUnderlyingRecord::Update(int) {
    bool hasGroups = false;
    {
        // Held just for the test, so the callback below runs without this lock and may take it
        // itself.
        boost::shared_lock<SharedMutex> lock(m_lock);
        hasGroups = m_pOptionData && !m_pOptionData->m_groups.empty();
    }
    if (!hasGroups) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "underlying update skipped %s\n", m_symbol);
        // snprintf returns the length the full text would have had, so it is capped at what the
        // buffer holds.
        if (n > 0)
            Logging::writeUntagged(std::string(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
        return;
    }
    // Loaded once into a local, so a change of the setting between test and call cannot matter.
    if (const CGlobalSettings::UnderlyingPostProcessFn post = CGlobalSettings::pfUnderlyingPostProcess.load())
        post(this);
}

void CBaseUnderlyingRecord::SetBidAsk(const double& bid, const double& ask) {
    // Both sides change in one exclusive hold, so GetNbboPrcices never pairs an old bid with a new
    // ask.
    boost::unique_lock<SharedMutex> lock(m_priceLock);
    m_bid = bid;
    m_ask = ask;
}

void CBaseUnderlyingRecord::SetLastTradePrice(const double& last) {
    boost::unique_lock<SharedMutex> lock(m_priceLock);
    m_lastTradePrice = last;
}

void CBaseUnderlyingRecord::GetNbboPrcices(double& bid, double& ask, double& last) const {
    boost::shared_lock<SharedMutex> lock(m_priceLock);
    bid = m_bid;
    ask = m_ask;
    last = m_lastTradePrice;
}

void CBaseUnderlyingRecord::UpgradeToOptionableUnderlying() {
    boost::unique_lock<SharedMutex> lock(m_lock);
    UpgradeToOptionableUnderlyingLocked();
}

// The caller holds m_lock exclusively. Repeated calls keep the existing part with its groups and
// price.
void CBaseUnderlyingRecord::UpgradeToOptionableUnderlyingLocked() {
    if (m_pOptionData)
        return;
    m_pOptionData = boost::make_shared<COptionableUnderlyingStructs>();
}

bool CBaseUnderlyingRecord::HasOptionPart() const {
    boost::shared_lock<SharedMutex> lock(m_lock);
    return static_cast<bool>(m_pOptionData);
}

// Kind 1 takes the last trade, kind 2 the quote's midpoint; any other kind, or input that fails
// the tests, keeps the previous price.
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
        // The first price is accepted from a spread five times as wide. A quote of 10.00 to 10.20
        // gives 10.10 when no price is set (0.20 < 0.25), but is ignored afterwards: 0.20 exceeds
        // 0.05 and about 2% exceeds 1%.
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

// Refuses zero, negative and tiny strikes below kEps.
bool CBaseUnderlyingRecord::AttachableStrike(double strike) {
    if (!(strike < kEps))
        return true;
    // Written for the first of a burst: a tree can hold a zero strike at every option.
    static BurstLog s_lines("if( pOptionRecord->m_pData->m_strike < EPS )", 100);
    if (s_lines.Admit())
        Logging::writeUntagged("if( pOptionRecord->m_pData->m_strike < EPS )\n");
    return false;
}

// Returns the position of the option's group, or -1 when refused. The caller holds m_lock
// exclusively, since the option part and group lists may change here.
int CBaseUnderlyingRecord::AttachOptionRecord(CBaseOptionRecord* record, MqnDividendCallback, const DateTime&) {
    UpgradeToOptionableUnderlyingLocked();
    if (!AttachableStrike(record->m_pData->m_strike))
        return -1;
    record->m_pUnderlyingRecord = this;
    const boost::shared_ptr<COptionGroup>* found = FindGroup(GroupKey(record->m_pData->m_root, record->m_pData->m_expiry));
    if (!found)
        return InsertGroup(record);
    const boost::shared_ptr<COptionGroup>& group = *found;
    // Tested before Take, so a refused option leaves the group's list as it was.
    if (!group->CanTake(record->m_pData->m_strike, record->IsCall()))
        return -1;
    group->Take(record);
    record->m_pOptionGroup = group;
    return GroupPosition(*group);
}

// Applies the same tests as AttachOptionRecord without attaching anything. newGroup is left
// unwritten when the strike itself is refused.
bool CBaseUnderlyingRecord::CanAttach(const char* root, const Date& expiry, double strike, bool call,
                                      bool& newGroup) const {
    if (!AttachableStrike(strike))
        return false;
    const boost::shared_ptr<COptionGroup>* group = FindGroup(GroupKey(root, expiry));
    newGroup = !group;
    return !group || (*group)->CanTake(strike, call);
}

// The result points into the container, so it is used under the caller's lock; copy the shared
// pointer to keep the group longer.
const boost::shared_ptr<COptionGroup>* CBaseUnderlyingRecord::FindGroup(const GroupKey& key) const {
    if (!m_pOptionData)
        return nullptr;
    const auto& byKey = m_pOptionData->m_groups.get<1>();
    const auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : &*it;
}

int CBaseUnderlyingRecord::GroupPosition(const COptionGroup& group) const {
    if (!m_pOptionData)
        return -1;
    const OptionGroups& groups = m_pOptionData->m_groups;
    const auto it = groups.get<1>().find(group.m_key);
    // A different group under the same key does not count as this one.
    if (it == groups.get<1>().end() || it->get() != &group)
        return -1;
    // The key index has no order of positions, so the iterator is projected to the ranked index.
    // Ranks start at 0 and shift when a group sorts in ahead.
    return static_cast<int>(groups.rank(groups.project<0>(it)));
}

int CBaseUnderlyingRecord::InsertGroup(CBaseOptionRecord* record) {
    COptionableUnderlyingStructs& data = *m_pOptionData;
    // Everything that allocates comes first; the record changes last.
    const auto group = boost::make_shared<COptionGroup>(this, record, data.m_createdGroups);
    const bool pending = pfDiviCallback && CGlobalSettings::bLOAD_DIVIDENDS_FROM_DB;
    if (pending)
        data.m_pendingDividends.push_back(group);
    try {
        const auto inserted = data.m_groups.insert(group);
        // Counted after the insert succeeded, so a failed attempt does not use up a number.
        ++data.m_createdGroups;
        group->m_bDividendsPending = pending;
        record->m_pOptionGroup = group;
        return static_cast<int>(data.m_groups.rank(inserted.first));
    } catch (...) {
        if (pending)
            data.m_pendingDividends.pop_back();
        throw;
    }
}

// Takes the queue under the lock and runs the callback after releasing it, so the caller must not
// hold m_lock.
void CBaseUnderlyingRecord::LoadPendingDividends() {
    std::vector<boost::shared_ptr<COptionGroup>> pending;
    {
        boost::unique_lock<SharedMutex> lock(m_lock);
        if (!m_pOptionData)
            return;
        pending.swap(m_pOptionData->m_pendingDividends);
        for (const auto& group : pending)
            group->m_bDividendsPending = false;
    }
    std::size_t loaded = 0;
    try {
        for (; loaded < pending.size(); ++loaded)
            pending[loaded]->LoadDividendsFromCallback(pfDiviCallback);
    } catch (...) {
        // The failed load and those after it wait for the next registration.
        boost::unique_lock<SharedMutex> lock(m_lock);
        std::vector<boost::shared_ptr<COptionGroup>>& waiting = m_pOptionData->m_pendingDividends;
        // With three groups pending and the second load throwing, loaded is 1: entries 1 and 2 are
        // queued again, entry 0 is not reloaded.
        for (std::size_t i = loaded; i < pending.size(); ++i) {
            pending[i]->m_bDividendsPending = true;
            waiting.push_back(pending[i]);
        }
        throw;
    }
}

CBaseOptionRecord* CBaseUnderlyingRecord::GetOptionRecordByRootExpiryStrikeType(const char* root, Date expiry,
                                                                                 double strike, int isPut) const {
    if (!root)
        return nullptr;
    // Exactly 1 means put; every other value looks up the call.
    const char right = isPut == 1 ? 'p' : 'c';
    boost::shared_lock<SharedMutex> lock(m_lock);
    const boost::shared_ptr<COptionGroup>* group = FindGroup(GroupKey(root, expiry));
    return group ? (*group)->FindRecord(strike, right) : nullptr;
}

void CBaseUnderlyingRecord::UpdateOptionsByRoot(const char* root) {
    if (!root)
        return;
    // Control thread, the only writer of the groups and lists: no lock of its own, each Update
    // takes the locks of a revaluation.
    for (const auto& group : GetGroups()) {
        // Root is part of the group key, so the head's root stands for the whole group.
        if (!SameRoot(group->m_pHead->m_pData->m_root, root))
            continue;
        for (CBaseOptionRecord* r = group->m_pHead; r; r = r->m_pNextRecord) {
            r->Update(0);
            // The list links one record per strike; the other right is reached through the pair.
            if (r->m_pPairedRecord)
                r->m_pPairedRecord->Update(0);
        }
    }
}

void CBaseUnderlyingRecord::RefreshDividends() {
    if (!HasOptionPart()) {
        LOG_WARNING << "RefreshDividends skipped, m_pOptionData is NULL";
        return;
    }
    // Reloads every group, pending or not, with m_lock released.
    for (const auto& group : GetGroups())
        group->LoadDividendsFromCallback(pfDiviCallback);
}

boost::shared_ptr<CNonStandardDeliverableContainer> CBaseUnderlyingRecord::GetDeliverable(const std::string& root) const {
    boost::shared_ptr<CNonStandardDeliverableContainer> deliverable;
    m_deliverables.GetValue(root, deliverable);
    return deliverable;
}

std::vector<boost::shared_ptr<COptionGroup>> CBaseUnderlyingRecord::GetGroups() const {
    boost::shared_lock<SharedMutex> lock(m_lock);
    if (!m_pOptionData)
        return {};
    // A copy of the shared pointers: callers walk it without the lock, the groups stay alive
    // meanwhile, and groups added later are not in it.
    return {m_pOptionData->m_groups.begin(), m_pOptionData->m_groups.end()};
}
