/*
 * Keeps the options of one root and expiry date as a strike-ordered linked list with a ranked
 * index beside it, and derives the implied carry and underlying price that they share. CanTake
 * tests a strike and Take then links the record in. A refresh through GetATMCall holds the group's
 * lock exclusively, picks the strike nearest the forward, updates the implied values from its
 * quotes and copies them with the dividend schedule into the caller's view. Dividends are gathered
 * from the callback without the lock and swapped in under it. Readers take the lock shared, unless
 * their own thread is inside that refresh.
 */
#include "CalcsLibrary/engine/COptionGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/functional/hash.hpp>
#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "CalcsLibrary/marketdata/ExpirationTime.h"
#include "common/Logging.h"

namespace {
constexpr double kEps = 1e-6;
constexpr double kRefineYears = 0.20833333333333334;  // 5/24

// The group whose lock this thread holds exclusively in its at-the-money refresh.
thread_local const COptionGroup* t_heldExclusively = nullptr;

// Marks the group as held for the current scope. The refresh calls readers such as
// GetModelDividendInfo, which would deadlock if they asked for a shared lock on a mutex that their
// own thread holds exclusively.
class ExclusiveHold {
public:
    explicit ExclusiveHold(const COptionGroup* group) : m_previous(t_heldExclusively) { t_heldExclusively = group; }
    ~ExclusiveHold() { t_heldExclusively = m_previous; }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    // Restored on exit, so a hold nested inside that of another group gives the outer mark back.
    const COptionGroup* m_previous;
};

// Runs the reader under the group's shared lock, or directly inside this thread's exclusive hold.
template <class Read>
void ReadGuarded(const COptionGroup& group, bool held, Read read) {
    if (held) {
        read();
        return;
    }
    boost::shared_lock<SharedMutex> lock(group.m_lock);
    read();
}

// Day of the month of the third Friday (weekdays from Sunday 0).
int ThirdFriday(int year, int month) {
    // A month starting on a Thursday (4) has its first Friday on the 2nd and its third on the
    // 16th; one starting on a Saturday (6) has them on the 7th and 21st.
    const int w = boost::gregorian::date(year, month, 1).day_of_week().as_number();
    int first;
    if (w <= 4)
        first = 6 - w;
    else if (w == 5)
        first = 1;
    else
        first = 7;
    return first + 14;
}
}  // namespace

GroupKey::GroupKey(const char* root, const Date& expiry) : date(expiry.m_year, expiry.m_month, expiry.m_day) {
    // Copies at most the array size less 2 characters. Equality and hash cover the whole array, so
    // the bytes behind a short root count as well and must be the same in equal keys.
    if (root)
        std::memcpy(this->root, root, strnlen(root, sizeof this->root - 2));
}

bool operator==(const GroupKey& a, const GroupKey& b) {
    return std::memcmp(a.root, b.root, sizeof a.root) == 0 && a.date == b.date;
}

// Must cover nothing that equality ignores, or equal keys could land in different buckets of the
// hashed index.
std::size_t hash_value(const GroupKey& key) {
    std::size_t seed = boost::hash_range(key.root, key.root + sizeof key.root);
    boost::hash_combine(seed, key.date.m_year);
    boost::hash_combine(seed, key.date.m_month);
    boost::hash_combine(seed, key.date.m_day);
    return seed;
}

std::atomic<std::size_t> COptionGroup::s_liveGroups{0};

COptionGroup::COptionGroup() { s_liveGroups.fetch_add(1); }

COptionGroup::COptionGroup(CBaseUnderlyingRecord* underlying, CBaseOptionRecord* head, std::uint64_t creation)
    : m_pUnderlying(underlying),
      m_key(head->m_pData->m_root, head->m_pData->m_expiry),
      m_creation(creation),
      m_pHead(head) {
    m_strikes.insert(head);
    // Counted last: if the insert throws, the destructor does not run and the count would stay one
    // too high.
    s_liveGroups.fetch_add(1);
}

COptionGroup::~COptionGroup() { s_liveGroups.fetch_sub(1); }

// The index reads its key through the pointer, so the strike of a listed record must not change
// while it is in m_strikes.
double COptionGroup::ListedStrike::operator()(const CBaseOptionRecord* record) const { return record->m_pData->m_strike; }

// On success place holds the record at the strike, or the first one above it, or neither when the
// strike belongs at the end. On false, place is left untouched.
bool COptionGroup::LocateStrike(double strike, StrikePlace& place) const {
    if (m_strikes.empty())
        return false;
    // The list's walk from the head steps over every listed record below the strike (not within
    // kEps of it), and stops at the first other one.
    auto it = m_strikes.upper_bound(strike - 2.0 * kEps);
    // A listed strike up to kEps below the wanted one counts as equal, one above it does not: for
    // 100, a listed 99.9999995 becomes atStrike and a listed 100.0000005 becomes before.
    auto below = [&](const CBaseOptionRecord* r) {
        const double listed = r->m_pData->m_strike;
        return !(listed > strike) && !(std::fabs(listed - strike) < kEps);
    };
    while (it != m_strikes.end() && below(*it))
        ++it;
    // Past kMaxStrikeSteps steps the walk gave up, unless the record it reached was the top.
    const std::size_t steps = m_strikes.rank(it);
    // With a limit of K steps, a list of K + 1 strikes still takes a new one at its end; from K +
    // 2 strikes on, a place more than K records from the head is refused.
    if (steps > kMaxStrikeSteps && m_strikes.size() > kMaxStrikeSteps + 1)
        return false;
    place = StrikePlace();
    if (it != m_strikes.end() && !((*it)->m_pData->m_strike > strike))
        place.atStrike = *it;
    else if (it != m_strikes.end())
        place.before = *it;
    return true;
}

// Uses the same search as Take, so both come to the same place as long as the list does not change
// between them. An empty group takes nothing.
bool COptionGroup::CanTake(double strike, bool call) const {
    StrikePlace place;
    if (!LocateStrike(strike, place))
        return false;
    // One call and one put per strike.
    return !place.atStrike || (!place.atStrike->m_pPairedRecord && place.atStrike->IsCall() != call);
}

// Requires that CanTake accepted the strike and right under the same hold of the underlying's
// record lock: the search result is not tested again here, and the list must not be empty.
void COptionGroup::Take(CBaseOptionRecord* record) {
    StrikePlace place;
    LocateStrike(record->m_pData->m_strike, place);
    if (CBaseOptionRecord* listed = place.atStrike) {
        listed->m_pPairedRecord = record;
        record->m_pPairedRecord = listed;
        // A put joining a listed call stays outside the list and is reached through the pair
        // pointer only. CalculateATMCall relies on the listed record of a pair being the call.
        if (!record->IsCall())
            return;
        // The call is the one listed.
        m_strikes.replace(m_strikes.find(listed->m_pData->m_strike), record);
        // The call takes over the put's neighbours, and the head as well when the put had no
        // predecessor.
        record->m_pNextRecord = listed->m_pNextRecord;
        record->m_pLastRecord = listed->m_pLastRecord;
        if (record->m_pNextRecord)
            record->m_pNextRecord->m_pLastRecord = record;
        if (record->m_pLastRecord)
            record->m_pLastRecord->m_pNextRecord = record;
        else
            m_pHead = record;
        // The put has left the chain; stale links would lead a walk that starts from it back into
        // the list.
        listed->m_pNextRecord = nullptr;
        listed->m_pLastRecord = nullptr;
        return;
    }
    // Read before the insert, after which the new record itself may be the last one.
    CBaseOptionRecord* top = *m_strikes.rbegin();
    // Comes before any link is changed, so an exception leaves the chain and the index as they
    // were.
    m_strikes.insert(record);  // the only allocation
    if (CBaseOptionRecord* next = place.before) {
        record->m_pNextRecord = next;
        record->m_pLastRecord = next->m_pLastRecord;
        if (next->m_pLastRecord)
            next->m_pLastRecord->m_pNextRecord = record;
        else
            m_pHead = record;
        next->m_pLastRecord = record;
    } else {
        // Neither field of place is set: the strike lies above the listed ones, so the record
        // follows the former top.
        top->m_pNextRecord = record;
        record->m_pLastRecord = top;
    }
}

// Searches the index within twice kEps and then tests each record and its pair exactly; null when
// the right or the strike does not match.
CBaseOptionRecord* COptionGroup::FindRecord(double strike, char right) const {
    auto matches = [&](const CBaseOptionRecord* r) {
        return r && r->m_pData->m_right == right && std::fabs(r->m_pData->m_strike - strike) < kEps;
    };
    // A pair's strike lies within kEps of its listed record's.
    for (auto it = m_strikes.lower_bound(strike - 2.0 * kEps);
         it != m_strikes.end() && !((*it)->m_pData->m_strike > strike + 2.0 * kEps); ++it) {
        // With 100 listed and its pair at 100.0000009, a search for 100.0000015 misses the listed
        // record by 0.0000015 but finds the pair, 0.0000006 away.
        if (matches(*it))
            return *it;
        if (matches((*it)->m_pPairedRecord))
            return (*it)->m_pPairedRecord;
    }
    return nullptr;
}

bool COptionGroup::HeldByThisThread() const { return t_heldExclusively == this; }

double COptionGroup::GetImpliedRate(const DateTime& now) {
    GroupMoment moment(now);
    RevaluationView view;
    return GetImpliedRate(moment, view);
}

// Takes the carry from the view, so it belongs to this very refresh and needs no second lock.
// Without an at-the-money call it is the value kept from before.
double COptionGroup::GetImpliedRate(GroupMoment& moment, RevaluationView& view) {
    GetATMCall(moment, view);
    return view.impliedCarry;
}

CBaseOptionRecord* COptionGroup::GetATMCall(const DateTime& now) {
    GroupMoment moment(now);
    RevaluationView view;
    return GetATMCall(moment, view);
}

CBaseOptionRecord* COptionGroup::GetATMCall(GroupMoment& moment, RevaluationView& view) {
    boost::unique_lock<SharedMutex> lock(m_lock);
    // Declared after the lock and so destroyed before it: the mark is gone by the time the mutex
    // is released.
    ExclusiveHold hold(this);
    CBaseOptionRecord* call = CalculateATMCall(moment, true);
    if (call)
        UpdateImpliedUnderlyingPriceAndRate(call, moment);
    // Copied even when no call was found, so the caller prices with one consistent set of values
    // while other threads refresh the group.
    view.impliedCarry = m_impliedCarry;
    view.impliedUnderlyingPrice = m_impliedUnderlyingPrice;
    view.amounts = m_divAmounts;
    view.times = m_divTimes;
    view.futureDividends = m_nFutureDividends;
    return call;
}

CBaseOptionRecord* COptionGroup::CalculateATMCall(const DateTime& now, bool refine) const {
    GroupMoment moment(now);
    return CalculateATMCall(moment, refine);
}

// First finds the strike whose call and put mids differ least, which by put-call parity is the one
// nearest the forward; with refine it may then move to higher strikes. Reads m_dividendTotal
// directly, with GetATMCall holding the lock around it.
CBaseOptionRecord* COptionGroup::CalculateATMCall(GroupMoment& moment, bool refine) const {
    CBaseOptionRecord* candidate = nullptr;
    // A difference of 100000 or more is never chosen.
    double bound = 100000.0;
    for (CBaseOptionRecord* record = m_pHead; record; record = record->m_pNextRecord) {
        const CBaseOptionRecord* pair = record->m_pPairedRecord;
        if (record->m_nonStandard != 0 || !pair)
            continue;
        if (!(record->Data().m_strike > kEps))
            continue;
        // Each quote read once and whole: the test and the mid see the same quote.
        const OptionQuote call = record->GetQuote(), put = pair->GetQuote();
        // Written as negated comparisons so that a NaN ask is skipped too.
        if (!(call.ask > kEps) || !(put.ask > kEps))
            continue;
        // Mids of 7.1 and 1.9 at 95, 3.9 and 3.7 at 100, 1.8 and 6.6 at 105 differ by 5.2, 0.2 and
        // 4.8, so 100 is chosen.
        const double distance = std::fabs(call.Mid() - put.Mid());
        // Strictly less, so of two equal differences the lower strike wins.
        if (distance < bound) {
            bound = distance;
            candidate = record;
        }
    }
    if (!refine)
        return candidate;

    const double total = m_dividendTotal;
    for (CBaseOptionRecord* record = candidate; record; record = record->m_pNextRecord) {
        const double price = record->GetQuote().underlyingCalcPrice;
        CBaseOptionRecord* higher = record->m_pNextRecord;
        // With a price of 102, dividends of 0.50 and 0.1 years left, a candidate at 100 moves to
        // 101 and on to 102.5 if IsGoodStrike accepts both; there the price is no longer above the
        // strike and the walk ends.
        const bool moveUp = price > record->m_pData->m_strike && total > 0.08 &&
                            moment.Years(*record) < kRefineYears && higher && higher->IsGoodStrike(price, moment);
        if (!moveUp)
            return record;
    }
    // Reached only without a candidate, since a step up needs a higher record to go to.
    return nullptr;
}

bool COptionGroup::UpdateImpliedUnderlyingPriceAndRate(CBaseOptionRecord* call, const DateTime& now) {
    GroupMoment moment(now);
    return UpdateImpliedUnderlyingPriceAndRate(call, moment);
}

bool COptionGroup::UpdateImpliedUnderlyingPriceAndRate(CBaseOptionRecord* call, GroupMoment& moment) {
    const double T = moment.Years(*call);
    // T is a divisor below. At or near expiry the earlier implied values stay in force.
    if (T < kEps)
        return false;
    // With user rates the quotes are not consulted, and the implied underlying price keeps its
    // former value.
    if (m_pUnderlying && m_pUnderlying->m_bUseUserRates.load()) {
        m_impliedCarry = call->GetActiveStockRate();
        return true;
    }
    const double r = moment.Rate(*call);
    // The strike's two quotes, read once: the price, the tests and the forward all come from them.
    const StrikeQuotes quotes = call->GetStrikeQuotes();
    double S = quotes.call.underlyingCalcPrice;
    if (call->m_nonStandard == 1) {
        if (m_pUnderlying) {
            // A stored deliverable's current value replaces the quoted underlying price; without
            // one the quoted price stays.
            if (const auto deliverable = m_pUnderlying->GetDeliverable(call->m_pData->m_root))
                S = deliverable->EvaluateCurrentValue();
        }
        if (S < kEps) {
            m_impliedCarry = r;
            return false;
        }
    }
    int futureDividends = 0;
    double D = 0.0;
    // Safe to call during the refresh, because the reader sees this thread's mark and skips the
    // shared lock.
    GetModelDividendInfo(futureDividends, D);
    const double t1 = m_divTimes.empty() ? 0.0 : m_divTimes.front();
    const int model = call->ChooseCalculationModel('c', S, call->m_pData->m_strike, T, 0.0, r, nullptr);
    if (D >= 0.01 && model == 3) {
        // The forward is the grown price less the first dividend grown from its own time to
        // expiry. S 100, r 0.05, T 0.5, D 1 and t1 0.25 give about 101.52, a carry of about 0.030.
        // The implied price is left alone.
        m_impliedCarry = std::log((S * std::exp(r * T) - D * std::exp(r * std::max(T - t1, 0.0))) / S) / T;
        return true;
    }
    if (!(S > kEps) || quotes.call.bid < 0.009999)
        return false;
    if (!call->IsGoodStrike(quotes, S, moment)) {
        // Zero tells readers that there is no implied price; the carry keeps its last value.
        m_impliedUnderlyingPrice = 0.0;
        return false;
    }
    double forward = 0.0, carryAmount = 0.0;
    m_impliedUnderlyingPrice = call->CalculateImpliedStockPrice(quotes, moment, forward, carryAmount);
    // Inverts forward = S * exp(carry * T): a forward of 101 on 100 over half a year gives about
    // 0.0199.
    m_impliedCarry = std::log(forward / S) / T;
    return true;
}

// The callback and the time calculations run before the lock is taken, so a slow callback holds up
// no reader and one that throws leaves the earlier dividends in place.
void COptionGroup::LoadDividendsFromCallback(MqnDividendCallback callback) {
    if (!callback)
        return;
    if (!m_pHead) {
        LOG_ERROR << "pfDiviCallback wasn't set\n";
        return;
    }
    const DateTime now = CGlobalClock::GetTapeTime();
    const Date expiry = m_pHead->m_pData->m_expiry;
    const MqnSimpleDate from = {static_cast<std::uint16_t>(now.m_year), now.m_month, now.m_day};
    const MqnSimpleDate to = {static_cast<std::uint16_t>(expiry.m_year), expiry.m_month, expiry.m_day};
    const char* symbol = m_pUnderlying ? m_pUnderlying->GetSymbol() : m_pHead->m_pData->m_underlyingSymbol;

    MqnDividendData dividends[kDividendCapacity] = {};
    int count = callback(symbol, from, to, dividends, kDividendCapacity);
    // A negative count becomes 0 and one above the capacity is cut to it, which keeps the loop
    // inside the array.
    count = std::min(std::max(count, 0), kDividendCapacity);

    std::vector<double> amounts, times;
    int future = 0;
    double total = 0.0;
    // Without a real date on the clock no dividend's time can be computed.
    const bool clockValid = now.IsValid();
    for (int i = 0; i < count; ++i) {
        const MqnDividendData& d = dividends[i];
        // An ex-date that is no real date is skipped and counted nowhere.
        if (!clockValid || !DateTime::IsValidDate(d.date.year, d.date.month, d.date.day))
            continue;
        const DateTime exDate(d.date.year, d.date.month, d.date.day, 0, 1, 0, 0);
        double t = 0.0;
        gExpirationTimeCalculator.LookupOrCalculateWeightedTime(t, now, exDate);
        // Counted before the kind and expiry tests, so the number may exceed the length of the
        // schedule.
        if (d.amount > kEps && t > kEps)
            ++future;
        if (t < kEps)
            t = 0.0;
        // Amount and time are added together, so equal indexes belong to one dividend. A past
        // dividend stays in the schedule with time 0.
        if (d.kind != 11 && Date(d.date.year, d.date.month, d.date.day) <= expiry) {
            amounts.push_back(d.amount);
            times.push_back(t);
        }
        // Also includes what the schedule leaves out: 0.50 before expiry and 0.60 after it give a
        // total of 1.10 but a schedule of 0.50 alone.
        total += d.amount;
    }

    boost::unique_lock<SharedMutex> lock(m_lock);
    // The four values change under one lock, so no reader sees a mixture. The old arrays end up in
    // the locals and are freed after the lock is released.
    m_divAmounts.swap(amounts);
    m_divTimes.swap(times);
    m_nFutureDividends = future;
    m_dividendTotal = total;
}

// Sets the moment of expiry from the head's date: 9:30 when settled in the morning, otherwise
// 16:00. Without a head the expiry stays unset. The second flag is ignored.
void COptionGroup::SetExpiryType(bool saturday, bool, bool weekly, bool quarterly, bool amSettled) {
    m_bExpirySet = false;
    m_expiryTime = DateTime();
    if (!m_pHead)
        return;
    const Date e = m_pHead->m_pData->m_expiry;
    m_expiryTime = DateTime(e.m_year, e.m_month, e.m_day, amSettled ? 9 : 16, amSettled ? 30 : 0, 0, 0);
    m_bExpirySet = true;
    if (!weekly && !quarterly && saturday && DateTime::IsValidDate(e.m_year, e.m_month, e.m_day)) {
        const char* symbol = m_pHead->m_pData->m_underlyingSymbol;
        const bool volatilityIndex = std::strcmp(symbol, "^VIX") == 0 || std::strcmp(symbol, "^GVZ") == 0;
        // In a month whose third Friday is the 16th, an expiry dated the 17th moves back to the
        // 16th. The two index symbols move whatever their day.
        if (volatilityIndex || std::abs(e.m_day - ThirdFriday(e.m_year, e.m_month)) <= 1) {
            const boost::gregorian::date before =
                boost::gregorian::date(e.m_year, e.m_month, e.m_day) - boost::gregorian::days(1);
            m_expiryTime.m_year = static_cast<int16_t>(before.year());
            m_expiryTime.m_month = static_cast<uint8_t>(before.month().as_number());
            m_expiryTime.m_day = static_cast<uint8_t>(before.day().as_number());
            // The date fields were changed directly, so the cached seconds are cleared to be
            // computed anew.
            m_expiryTime.m_unixTime = 0.0;
        }
    }
    // Its seconds value now, so that every revaluation's copy of the moment carries it.
    if (m_expiryTime.IsValid())
        m_expiryTime.GetUnixTime();
}

// Both arrays are copied under one lock, so their indexes still match.
void COptionGroup::GetPricingSchedule(std::vector<double>& amounts, std::vector<double>& times) const {
    ReadGuarded(*this, HeldByThisThread(), [&] {
        amounts = m_divAmounts;
        times = m_divTimes;
    });
}

void COptionGroup::GetModelDividendInfo(int& futureDividends, double& firstAmount) const {
    ReadGuarded(*this, HeldByThisThread(), [&] {
        futureDividends = m_nFutureDividends;
        firstAmount = m_divAmounts.empty() ? 0.0 : m_divAmounts.front();
    });
}

// The value of the last refresh, 0 when that refresh rejected its strike.
double COptionGroup::GetImpliedUnderlyingPrice() const {
    double value = 0.0;
    ReadGuarded(*this, HeldByThisThread(), [&] { value = m_impliedUnderlyingPrice; });
    return value;
}

// Unlike GetImpliedRate, returns the stored carry without refreshing it.
double COptionGroup::GetImpliedCarry() const {
    double value = 0.0;
    ReadGuarded(*this, HeldByThisThread(), [&] { value = m_impliedCarry; });
    return value;
}

double COptionGroup::GetDividendTotal() const {
    double value = 0.0;
    ReadGuarded(*this, HeldByThisThread(), [&] { value = m_dividendTotal; });
    return value;
}
