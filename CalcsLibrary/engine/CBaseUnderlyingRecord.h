#pragma once
// One stock or index, found by its symbol: its quote and last trade, the calculation price its
// options are priced with, its expiry groups and strike lists once it has options, and its
// non-standard deliverables per option root.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>

#include "CalcsLibrary/base/Containers.h"
#include "CalcsLibrary/base/SharedMutex.h"
#include "CalcsLibrary/base/mqnTypes.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/IRecord.h"
#include "CalcsLibrary/marketdata/DateTime.h"

class CBaseOptionRecord;
class CNonStandardDeliverableContainer;

// An underlying's expiry groups: iterated in ascending order of expiry date, groups of one date in
// order of creation, each with its position (rank); and found by root and date. Both in O(log n)
// or better, whatever the number of groups.
struct GroupOrder {
    using result_type = std::pair<Date, std::uint64_t>;
    result_type operator()(const boost::shared_ptr<COptionGroup>& group) const {
        return {group->m_key.date, group->m_creation};
    }
};
using OptionGroups = boost::multi_index_container<
    boost::shared_ptr<COptionGroup>,
    boost::multi_index::indexed_by<
        boost::multi_index::ranked_unique<GroupOrder>,
        boost::multi_index::hashed_unique<boost::multi_index::member<COptionGroup, GroupKey, &COptionGroup::m_key>,
                                          boost::hash<GroupKey>>>>;

// The option part of an underlying.
struct COptionableUnderlyingStructs {
    // Changed with the underlying's record lock held exclusively, read with it shared or on the
    // control thread.
    OptionGroups m_groups;
    std::uint64_t m_createdGroups = 0;
    // Groups whose dividend load waits for the registration to release the lock (each has its
    // m_bDividendsPending set); same guard.
    std::vector<boost::shared_ptr<COptionGroup>> m_pendingDividends;
    // The price options are revalued with; 0 until a usable trade or quote arrived. Written on the
    // control thread, copied into options at their quotes.
    std::atomic<double> m_calcPrice{0.0};
};

class CBaseUnderlyingRecord : public IRecord {
public:
    static constexpr std::size_t kSymbolSize = 16;  // NUL-terminated, at most 15 characters

    // Every underlying record; the index is its record index. Entries of destroyed records are null.
    static CAllocator<CBaseUnderlyingRecord*> s_UnderlyingContainer;

    // Prices and flags 0, no option part; pushes itself into s_UnderlyingContainer.
    CBaseUnderlyingRecord();
    // Underlying records alive now.
    static std::size_t LiveUnderlyings() { return s_liveUnderlyings.load(); }
    // Empties its slot; releases the option part and the deliverables.
    ~CBaseUnderlyingRecord() override;

    using IRecord::SetForeignID;
    int GetSecurityType() const override { return 0; }
    // With at least one expiry group: CGlobalSettings::pfUnderlyingPostProcess; otherwise prints
    // "underlying update skipped %s\n" with the symbol.
    void Update(int) override;
    // The 32-bit foreign id of an underlying, widened.
    virtual void SetForeignID(int id);

    // Stores at most 15 characters of the symbol, NUL-terminated (creation, before publication).
    void SetSymbol(const char* symbol);
    const char* GetSymbol() const { return m_symbol; }

    // The three prices, under the price lock.
    void SetBidAsk(const double& bid, const double& ask);
    void SetLastTradePrice(const double& last);
    void GetNbboPrcices(double& bid, double& ask, double& last) const;

    // Creates the empty option part when there is none (takes the record lock exclusively).
    void UpgradeToOptionableUnderlying();
    bool HasOptionPart() const;
    // Kind 1 after a stored trade, kind 2 after a stored quote; nothing without an option part.
    void UpdateUnderlyingCalcPrice(int kind);
    // The calculation price, 0 without an option part.
    double GetCalculationPrice() const;

    // Inserts the option into its group's strike list (a new group when none matches) and returns
    // the group's position, or -1. Caller holds the record lock exclusively. The callback and the
    // moment are not used: a group's first dividend load is left pending for LoadPendingDividends.
    // Throws only when it allocates, before the option or any list changed.
    int AttachOptionRecord(CBaseOptionRecord* record, MqnDividendCallback callback, const DateTime& now);
    // Whether AttachOptionRecord would take an option of that contract, changing nothing, and
    // whether it would create a group for it; prints the zero-strike line as attaching does.
    // Caller holds the record lock (either side).
    bool CanAttach(const char* root, const Date& expiry, double strike, bool call, bool& newGroup) const;
    // Whether attaching takes the strike at all (none below 1e-6); prints the zero-strike line.
    static bool AttachableStrike(double strike);
    // Runs the dividend loads that attaching left pending; called after the record lock was
    // released (registration). A load whose callback throws stays pending with those after it,
    // and the exception goes on to the caller.
    void LoadPendingDividends();
    // The registered option of that contract (a listed record or its pair); null when none.
    // Takes the record lock shared. O(log n) in the strikes of its group.
    CBaseOptionRecord* GetOptionRecordByRootExpiryStrikeType(const char* root, Date expiry, double strike,
                                                             int isPut) const;
    // The group's position among the groups (0 for the earliest); -1 when it is not one of them.
    // Caller holds the record lock (either side).
    int GroupPosition(const COptionGroup& group) const;
    // Revalues every option of the root on the caller's thread, each with its result.
    void UpdateOptionsByRoot(const char* root);
    // Every group reloads its dividends through pfDiviCallback.
    void RefreshDividends();

    // The deliverable stored for the root, or empty.
    boost::shared_ptr<CNonStandardDeliverableContainer> GetDeliverable(const std::string& root) const;
    // The groups in order (a copy of the pointers, under the record lock shared).
    std::vector<boost::shared_ptr<COptionGroup>> GetGroups() const;

    // ---- fields ----
    int m_recordIndex = -1;
    // Creation only (before the record is published), read-only afterwards.
    char m_symbol[kSymbolSize] = {};
    MqnDividendCallback pfDiviCallback = nullptr;

    // The price lock, a leaf: exclusive for the control thread's writes, shared for readers.
    mutable SharedMutex m_priceLock;
    double m_lastTradePrice = 0.0;  // guarded by m_priceLock
    double m_bid = 0.0;             // guarded by m_priceLock
    double m_ask = 0.0;             // guarded by m_priceLock

    // Option root to deliverable; its own lock (a leaf, before the container's). An underlying has
    // a few roots: the map starts small (a client can name any number of new underlyings).
    static constexpr std::size_t kInitialDeliverables = 4;
    CThreadSafeLockingMap<std::string, boost::shared_ptr<CNonStandardDeliverableContainer>> m_deliverables{
        kInitialDeliverables};
    // Set by the caller on the control thread, read by revaluations.
    std::atomic<bool> m_bUseUserRates{false};
    // The option part: created with the record lock held exclusively, read with it shared (or on
    // the control thread); never removed before the record is destroyed.
    boost::shared_ptr<COptionableUnderlyingStructs> m_pOptionData;
    // Stored by the stock settings; read by no calculation.
    std::atomic<int> m_stockSetting{0};

private:
    static std::atomic<std::size_t> s_liveUnderlyings;

    void UpgradeToOptionableUnderlyingLocked();  // record lock held exclusively
    // The group of the key; null when none. Record lock held.
    const boost::shared_ptr<COptionGroup>* FindGroup(const GroupKey& key) const;
    // A new group with the record as head, its first dividend load pending when it has a callback;
    // the new group's position.
    int InsertGroup(CBaseOptionRecord* record);
};
