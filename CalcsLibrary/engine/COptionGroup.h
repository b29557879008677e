#pragma once
// The options of one underlying that share one root and one expiry date: the at-the-money call,
// the implied underlying price and carry derived from it, the expiry moment and the dividend
// schedule the group's options are priced with.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>

#include "CalcsLibrary/base/SharedMutex.h"
#include "CalcsLibrary/base/mqnTypes.h"
#include "CalcsLibrary/marketdata/DateTime.h"

class CBaseOptionRecord;
class GroupMoment;
class CBaseUnderlyingRecord;

// What a group holds in common: one root and one expiry date. An underlying has at most one
// group of each key. Roots compare as the records compare them, over at most 6 characters.
struct GroupKey {
    char root[8] = {};  // up to its NUL, at most 6 characters, zero-padded
    Date date;

    GroupKey() = default;
    GroupKey(const char* root, const Date& date);

    friend bool operator==(const GroupKey& a, const GroupKey& b);
};
std::size_t hash_value(const GroupKey& key);

class COptionGroup {
public:
    static constexpr int kDividendCapacity = 100;
    // A strike list is walked from the head at most this many steps to place an option (as the
    // list's own walk did): past them the option is refused.
    static constexpr std::size_t kMaxStrikeSteps = 1001;

    COptionGroup();
    // The head's key; creation orders the groups of one date.
    COptionGroup(CBaseUnderlyingRecord* underlying, CBaseOptionRecord* head, std::uint64_t creation);
    ~COptionGroup();
    // Groups alive now.
    static std::size_t LiveGroups() { return s_liveGroups.load(); }
    COptionGroup(const COptionGroup&) = delete;
    COptionGroup& operator=(const COptionGroup&) = delete;

    // What a revaluation reads of its group, taken in the one exclusive hold of the at-the-money
    // refresh: the implied carry and price just refreshed, and the dividend data of one load.
    struct RevaluationView {
        double impliedCarry = 0.0;
        double impliedUnderlyingPrice = 0.0;
        std::vector<double> amounts, times;  // the pricing schedule
        int futureDividends = -1;
    };
    // The implied carry at the moment, after refreshing the at-the-money call (GetATMCall); the
    // view holds it with the rest of what that hold read. The moment carries the rate and time to
    // expiry of the revaluation that asks.
    double GetImpliedRate(GroupMoment& moment, RevaluationView& view);
    double GetImpliedRate(const DateTime& now);
    // The refined at-the-money call at the moment; when there is one, the implied price and carry
    // are refreshed from it. Holds the group's lock exclusively throughout and fills the view in
    // that hold. Caller holds the underlying's lock shared (a revaluation).
    CBaseOptionRecord* GetATMCall(GroupMoment& moment, RevaluationView& view);
    CBaseOptionRecord* GetATMCall(const DateTime& now);
    // The at-the-money call by the smallest call-put mid distance, refined towards higher strikes
    // for dividend-paying short-dated groups. Reads the other options' quotes without their locks.
    CBaseOptionRecord* CalculateATMCall(const DateTime& now, bool refine) const;
    CBaseOptionRecord* CalculateATMCall(GroupMoment& moment, bool refine) const;
    // Refreshes the implied price and carry from the call; true when the carry was set.
    // Runs inside GetATMCall's exclusive hold.
    bool UpdateImpliedUnderlyingPriceAndRate(CBaseOptionRecord* call, const DateTime& now);
    bool UpdateImpliedUnderlyingPriceAndRate(CBaseOptionRecord* call, GroupMoment& moment);
    // Replaces the dividend data with the callback's dividends from the clock's date to the
    // expiry (at most 100; ex-dates that are not real dates are skipped). Takes no other lock
    // than the group's, and calls the callback without it.
    void LoadDividendsFromCallback(MqnDividendCallback callback);
    // Sets the expiry moment from the head's expiry date: 09:30 when AM-settled, else 16:00,
    // a day earlier for a standard-cycle Saturday at the third Friday (or "^VIX", "^GVZ").
    // Underlying's lock held exclusively.
    void SetExpiryType(bool saturday, bool wednesday, bool weekly, bool quarterly, bool amSettled);

    // ---- the strike list (the underlying's lock held exclusively to change it, either side to read) ----
    // Whether an option of the strike and right can join the list: at a strike of its own, or as
    // the missing right of a listed record's strike, within the step limit. O(log n).
    bool CanTake(double strike, bool call) const;
    // Links the option into the list (CanTake first): before the first higher strike, or as the
    // pair of its strike's listed record, where a call takes the put's place in the list. Throws
    // only when it allocates, before anything changed.
    void Take(CBaseOptionRecord* record);
    // The listed record of the strike or its pair, of that right; null when none.
    CBaseOptionRecord* FindRecord(double strike, char right) const;
    std::size_t ListedCount() const { return m_strikes.size(); }

    // ---- readers of the guarded data (each safe inside the group's exclusive hold, too) ----
    // Copies the pricing schedule.
    void GetPricingSchedule(std::vector<double>& amounts, std::vector<double>& times) const;
    // The count of future dividends (-1 before the first load) and the first scheduled amount.
    void GetModelDividendInfo(int& futureDividends, double& firstAmount) const;
    double GetImpliedUnderlyingPrice() const;
    double GetImpliedCarry() const;
    double GetDividendTotal() const;

    // ---- fields ----
    // Set at creation, read-only afterwards: the underlying (not owned), the key and the creation
    // count that orders the underlying's groups (CBaseUnderlyingRecord::GroupPosition).
    CBaseUnderlyingRecord* m_pUnderlying = nullptr;
    GroupKey m_key;
    std::uint64_t m_creation = 0;
    // The lowest listed strike; changed with the underlying's lock held exclusively.
    CBaseOptionRecord* m_pHead = nullptr;
    // The expiry moment: changed with the underlying's lock held exclusively, read with it shared.
    bool m_bExpirySet = false;
    DateTime m_expiryTime;
    // The first dividend load, left for after the underlying's lock; same guard as the head.
    bool m_bDividendsPending = false;

    // The group's lock, after the option record's and the underlying's in the library's order.
    // Exclusive: the dividend load and the at-the-money refresh (GetATMCall, which also reads
    // what a revaluation needs of the group); shared: the readers below outside that hold.
    // Guards what follows.
    mutable SharedMutex m_lock;
    double m_impliedUnderlyingPrice = 0.0;
    double m_impliedCarry = 0.0;
    std::vector<double> m_divAmounts;  // the pricing schedule, amounts and times in years
    std::vector<double> m_divTimes;
    int m_nFutureDividends = -1;
    double m_dividendTotal = -1.0;

private:
    static std::atomic<std::size_t> s_liveGroups;

    // True when this thread holds m_lock exclusively in GetATMCall (readers then skip the lock).
    bool HeldByThisThread() const;

    // The place of a strike in the list: its listed record (atStrike), or the listed record it
    // goes before (null: the top); false past the step limit or on an empty list.
    struct StrikePlace {
        CBaseOptionRecord* atStrike = nullptr;
        CBaseOptionRecord* before = nullptr;
    };
    bool LocateStrike(double strike, StrikePlace& place) const;

    // The listed records by strike, with their ranks (steps from the head); same guard as the head.
    struct ListedStrike {
        using result_type = double;
        double operator()(const CBaseOptionRecord* record) const;
    };
    using StrikeIndex = boost::multi_index_container<
        CBaseOptionRecord*, boost::multi_index::indexed_by<boost::multi_index::ranked_unique<ListedStrike>>>;
    StrikeIndex m_strikes;
};
