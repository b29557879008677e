#pragma once
// The options of one underlying that share one root and one expiry date: the at-the-money call,
// the implied underlying price and carry derived from it, the expiry moment and the dividend
// schedule the group's options are priced with.
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "CalcsLibrary/base/mqnTypes.h"
#include "CalcsLibrary/marketdata/DateTime.h"

class CBaseOptionRecord;
class GroupMoment;
class CBaseUnderlyingRecord;

class COptionGroup {
public:
    static constexpr int kDividendCapacity = 100;

    COptionGroup() = default;
    COptionGroup(CBaseUnderlyingRecord* underlying, int index, CBaseOptionRecord* head);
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

    // ---- readers of the guarded data (each safe inside the group's exclusive hold, too) ----
    // Copies the pricing schedule.
    void GetPricingSchedule(std::vector<double>& amounts, std::vector<double>& times) const;
    // The count of future dividends (-1 before the first load) and the first scheduled amount.
    void GetModelDividendInfo(int& futureDividends, double& firstAmount) const;
    double GetImpliedUnderlyingPrice() const;
    double GetImpliedCarry() const;
    double GetDividendTotal() const;

    // ---- fields ----
    // Set at creation and renumbered on insertion, with the underlying's lock held exclusively.
    CBaseUnderlyingRecord* m_pUnderlying = nullptr;  // not owned
    int m_index = 0;                                 // position among the underlying's groups
    CBaseOptionRecord* m_pHead = nullptr;            // lowest listed strike
    // The expiry moment: changed with the underlying's lock held exclusively, read with it shared.
    bool m_bExpirySet = false;
    DateTime m_expiryTime;
    // The first dividend load, left for after the underlying's lock; same guard as the head.
    bool m_bDividendsPending = false;

    // The group's lock, after the option record's and the underlying's in the library's order.
    // Exclusive: the dividend load and the at-the-money refresh (GetATMCall, which also reads
    // what a revaluation needs of the group); shared: the readers below outside that hold.
    // Guards what follows.
    mutable boost::shared_mutex m_lock;
    double m_impliedUnderlyingPrice = 0.0;
    double m_impliedCarry = 0.0;
    std::vector<double> m_divAmounts;  // the pricing schedule, amounts and times in years
    std::vector<double> m_divTimes;
    int m_nFutureDividends = -1;
    double m_dividendTotal = -1.0;

private:
    // True when this thread holds m_lock exclusively in GetATMCall (readers then skip the lock).
    bool HeldByThisThread() const;
};
