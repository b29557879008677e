/*
 * Ties an option record to the tables that find it, its quote and its revaluation. Construction
 * reserves an index slot and Publish fills it, after which look-ups by index or foreign id reach
 * the record. A version counter guards the quote instead of m_lock. Update takes a numbered turn,
 * values the record under its own lock and the underlying's shared one, and hands the result on
 * after both are released. The rest works out expiry, rates and the stock price that a strike's
 * call and put imply, with GroupMoment sparing repeated work.
 */
#include "CalcsLibrary/engine/CBaseOptionRecord.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/BurstLog.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/marketdata/ExpirationTime.h"
#include "CalcsLibrary/marketdata/YieldCurve.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "common/Logging.h"

namespace {
constexpr double kEps = 1e-6;

// Hours, minutes, seconds and milliseconds as one comparable number.
long TimeOfDay(const DateTime& t) {
    return ((t.m_hour * 60L + t.m_minute) * 60L + t.m_second) * 1000L + t.m_millisecond;
}

bool SameMoment(const DateTime& a, const DateTime& b) {
    return a.m_year == b.m_year && a.m_month == b.m_month && a.m_day == b.m_day && TimeOfDay(a) == TimeOfDay(b);
}

// The rate look-up, with its failures logged and taken as 0.
template <class Lookup>
double GuardedRate(Lookup lookup) {
    try {
        return lookup();
    } catch (const std::exception& e) {
        LOG_ERROR << "error: " << e.what();
    } catch (...) {
        LOG_FATAL << "unknown error";
    }
    return 0.0;
}
}  // namespace

CAllocator<CBaseOptionRecord*> CBaseOptionRecord::s_OptionContainer(512);
std::atomic<std::size_t> CBaseOptionRecord::s_liveRecords{0};
CThreadSafeLockingMap<long long, int> CBaseOptionRecord::s_mapForeignToRecordIds;
int CBaseOptionRecord::ChooseCalculationModel(char right, double, double, double, double carry, double rate,
                                              int*) const {
    // Without a group the rule is given -1, which no real count can be.
    int futureDividends = -1;
    double firstAmount = 0.0;
    if (m_pOptionGroup)
        m_pOptionGroup->GetModelDividendInfo(futureDividends, firstAmount);
    return ChooseModelByRule(m_bEuropean, right, m_nonStandard, carry, rate, futureDividends, firstAmount);
}

CBaseOptionRecord::CBaseOptionRecord() : m_pData(&m_data) {
    // The slot holds null until Publish, so GetRecordByIndex finds nothing for a record still
    // being filled in.
    const uint64_t index = s_OptionContainer.Push(nullptr);
    if (index == CAllocator<CBaseOptionRecord*>::kInvalidIndex)
        throw std::bad_alloc();
    m_recordIndex = static_cast<int>(index);
    // Counted after the throw above: a constructor that throws has no destructor call to subtract
    // again.
    s_liveRecords.fetch_add(1);
}

CBaseOptionRecord::~CBaseOptionRecord() {
    if (m_recordIndex >= 0)
        s_OptionContainer.Set(static_cast<uint64_t>(m_recordIndex), nullptr);
    s_liveRecords.fetch_sub(1);
}

void CBaseOptionRecord::SetForeignID(long long id) {
    IRecord::SetForeignID(id);
    if (id == -1) {
        // Written for the first of a burst: a tree can give every option the id -1.
        static BurstLog s_lines("wrong foreign id for option", 100);
        if (s_lines.Admit())
            LOG_WARNING << "wrong foreign id for option " << m_recordIndex;
        return;
    }
    // Before Publish the id is just stored; Publish maps it, so no id leads to an unfinished
    // record.
    if (m_bPublished)
        s_mapForeignToRecordIds.SetValue(id, m_recordIndex);
}

void CBaseOptionRecord::Publish() {
    // Both writes take their container's lock exclusively: a reader that finds the record there
    // sees every field written before.
    s_OptionContainer.Set(static_cast<uint64_t>(m_recordIndex), this);
    m_bPublished = true;
    // The slot is filled before the id is mapped, so an id that resolves to this index also finds
    // the record.
    const long long id = GetForeignID();
    if (id != -1)
        s_mapForeignToRecordIds.SetValue(id, m_recordIndex);
}

// Puts the id in the map with index -1, which look-ups treat like an unknown id, and says whether
// this call added it. Publish overwrites the entry; ForgetForeignId needs the answer to undo it.
bool CBaseOptionRecord::PrepareForeignId() {
    const long long id = GetForeignID();
    return id != -1 && s_mapForeignToRecordIds.InsertIfAbsent(id, -1);
}

void CBaseOptionRecord::ForgetForeignId(bool added) {
    // An entry that was there before is not this record's to erase.
    if (added)
        s_mapForeignToRecordIds.Erase(GetForeignID());
}

int CBaseOptionRecord::GetRecordIdByForeignId(long long id) {
    int index = -1;
    return s_mapForeignToRecordIds.GetValue(id, index) ? index : -1;
}

CBaseOptionRecord* CBaseOptionRecord::GetRecordByIndex(long long index) {
    CBaseOptionRecord* record = nullptr;
    if (index < 0 || !s_OptionContainer.Get(static_cast<uint64_t>(index), record))
        return nullptr;
    return record;
}

CBaseOptionRecord* CBaseOptionRecord::GetRecordByForeignId(long long id) {
    const int index = GetRecordIdByForeignId(id);
    return index < 0 ? nullptr : GetRecordByIndex(index);
}

void CBaseOptionRecord::SetContract(const char* root, const char* underlyingSymbol, int nonStandard,
                                    const Date& expiry, double strike, char right) {
    std::memset(m_data.m_root, 0, sizeof m_data.m_root);
    std::memset(m_data.m_underlyingSymbol, 0, sizeof m_data.m_underlyingSymbol);
    // At most size minus one bytes are copied, so the zeroed field keeps a terminator and its
    // padding; GroupMoment::Rate compares whole symbol fields and counts on that.
    if (root)
        std::memcpy(m_data.m_root, root, strnlen(root, OptionData::kRootSize - 1));
    if (underlyingSymbol)
        std::memcpy(m_data.m_underlyingSymbol, underlyingSymbol,
                    strnlen(underlyingSymbol, OptionData::kSymbolSize - 1));
    m_nonStandard = nonStandard;
    m_data.m_expiry = Date(expiry.m_year, expiry.m_month, expiry.m_day);
    m_data.m_strike = strike;
    m_data.m_right = right;
}

// Revaluations that wait for their turn sleep on a stripe shared by a few records. Stripe locks
// are leaves (nothing is taken under them); a delivery touches its stripe only when someone waits.
namespace {
struct DeliveryStripe {
    std::mutex mutex;
    std::condition_variable turnPassed;
    std::atomic<int> waiters{0};
};
constexpr std::size_t kDeliveryStripes = 64;

// Records 3 and 67 both map to stripe 3 (67 % 64), so a wake-up may be meant for another record.
DeliveryStripe& StripeOf(int recordIndex) {
    static DeliveryStripe* const stripes = new DeliveryStripe[kDeliveryStripes];  // processing threads may outlive exit
    return stripes[static_cast<std::size_t>(recordIndex) % kDeliveryStripes];
}
}  // namespace

// Makes a record's results leave in the order in which their tickets were drawn. The constructor
// waits until the delivered count equals its ticket, and the destructor advances the count: of
// tickets 0 and 1, the second sleeps until the first is done. A ticket drawn without a ResultTurn
// would block all later ones.
class CBaseOptionRecord::ResultTurn {
public:
    ResultTurn(CBaseOptionRecord& record, std::uint64_t ticket)
        : m_record(record), m_ticket(ticket), m_stripe(StripeOf(record.m_recordIndex)) {
        if (m_record.m_deliveredResults.load() == m_ticket)
            return;
        // This count and m_deliveredResults both use sequentially consistent order; with a weaker
        // one a finishing turn could miss the waiter while the waiter misses the new count.
        m_stripe.waiters.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(m_stripe.mutex);
            m_stripe.turnPassed.wait(lock, [this] { return m_record.m_deliveredResults.load() == m_ticket; });
        }
        m_stripe.waiters.fetch_sub(1);
    }
    ~ResultTurn() {
        m_record.m_deliveredResults.store(m_ticket + 1);
        // A waiter counted before this store sees it under the mutex, or is woken here.
        if (m_stripe.waiters.load() == 0)
            return;
        { std::lock_guard<std::mutex> lock(m_stripe.mutex); }
        // All are woken because waiters of other records and later tickets sleep here too, and
        // waking just one could pick the wrong thread.
        m_stripe.turnPassed.notify_all();
    }
    ResultTurn(const ResultTurn&) = delete;
    ResultTurn& operator=(const ResultTurn&) = delete;

private:
    CBaseOptionRecord& m_record;
    const std::uint64_t m_ticket;
    DeliveryStripe& m_stripe;
};

void CBaseOptionRecord::Update(int) {
    // The previous result has left before this revaluation changes the record.
    const ResultTurn turn(*this, m_nextResult.fetch_add(1));
    MqnFullCalcMessage result;
    {
        // The record's lock comes first, then the underlying's shared one, and the pointers are
        // read under them. The early returns still pass the turn on through ResultTurn's
        // destructor.
        boost::unique_lock<SharedMutex> record(m_lock);
        CBaseUnderlyingRecord* underlying = m_pUnderlyingRecord;
        if (!underlying)
            return;
        boost::shared_lock<SharedMutex> structure(underlying->m_lock);
        if (!m_pOptionGroup)
            return;
        calcTheoBlock(CGlobalClock::GetTapeTime());
        GetCalcMessage(result);
    }
    // Both locks are released, so the callback may take them, but the turn is still held, so a
    // later result of this record cannot overtake. The callback must not call Update on the same
    // record: that would wait for its own turn.
    if (const CGlobalSettings::OptionPostProcessFn post = CGlobalSettings::pfOptionPostProcess.load())
        post(this, result);
}

DateTime CBaseOptionRecord::GetExpiryMoment() const {
    if (m_pOptionGroup && m_pOptionGroup->m_bExpirySet)
        return m_pOptionGroup->m_expiryTime;
    // Without a group expiry, 16:00 on the contract's date stands in.
    return DateTime(m_data.m_expiry.m_year, m_data.m_expiry.m_month, m_data.m_expiry.m_day, 16, 0, 0, 0);
}

Date CBaseOptionRecord::GetRateMonth() const {
    if (m_pOptionGroup && m_pOptionGroup->m_bExpirySet) {
        const DateTime& e = m_pOptionGroup->m_expiryTime;
        return Date(e.m_year, e.m_month, e.m_day);
    }
    return m_data.m_expiry;
}

double CBaseOptionRecord::GetWeightedTimeToExpiration(DateTime now) const {
    const DateTime expiry = GetExpiryMoment();
    // A date that is not real would throw in the time computation.
    if (!now.IsValid() || !expiry.IsValid())
        return 0.0;
    const Date today(now.m_year, now.m_month, now.m_day);
    const Date expiryDay(expiry.m_year, expiry.m_month, expiry.m_day);
    // No time is left from the expiry moment on: for a 16:00 expiry, 15:59:59.999 still goes to
    // the calculator and 16:00:00.000 gives 0.
    if (today > expiryDay || (today == expiryDay && TimeOfDay(now) >= TimeOfDay(expiry)))
        return 0.0;
    double years = 0.0;
    gExpirationTimeCalculator.LookupOrCalculateWeightedTime(years, now, expiry);
    return years;
}

double CBaseOptionRecord::GetCalendarTimeToExpiration(DateTime now) const {
    const DateTime expiry = GetExpiryMoment();
    if (!now.IsValid() || !expiry.IsValid())
        return 0.0;
    double years = 0.0;
    gExpirationTimeCalculator.LookupOrCalculateCalendarTime(years, now, expiry);
    return years;
}

double CBaseOptionRecord::GetActiveInterestRate() const {
    const Date month = GetRateMonth();
    return GuardedRate([&] { return g_yieldCurve.GetInterestRateForMonth(m_data.m_underlyingSymbol, month); });
}

double CBaseOptionRecord::GetActiveStockRate() const {
    const Date month = GetRateMonth();
    return GuardedRate([&] { return g_yieldCurve.GetStockRateForMonth(m_data.m_underlyingSymbol, month); });
}

// Serves options valued at one moment. Rate, Years and Growth each remember just their last key
// and answer, so options of one symbol and expiry visited in a row share the work. The methods
// take no lock, so one object serves one thread at a time.
GroupMoment::GroupMoment(const DateTime& now) : m_now(now) {
    if (m_now.IsValid())
        m_now.GetUnixTime();
}

double GroupMoment::Rate(const CBaseOptionRecord& option) {
    const Date month = option.GetRateMonth();
    const char* symbol = option.m_pData->m_underlyingSymbol;
    // Both fields are NUL-padded; any other difference only recomputes.
    if (m_hasRate && month == m_rateMonth && std::memcmp(symbol, m_rateSymbol, sizeof m_rateSymbol) == 0)
        return m_rate;
    m_rate = option.GetActiveInterestRate();
    m_rateMonth = month;
    std::memcpy(m_rateSymbol, symbol, sizeof m_rateSymbol);
    m_hasRate = true;
    return m_rate;
}

double GroupMoment::Years(const CBaseOptionRecord& option) {
    const DateTime expiry = option.GetExpiryMoment();
    if (m_hasYears && SameMoment(expiry, m_expiry))
        return m_years;
    m_years = option.GetWeightedTimeToExpiration(m_now);
    m_expiry = expiry;
    m_hasYears = true;
    return m_years;
}

double GroupMoment::Growth(double years, double rate) {
    // Exact comparison costs at most a recomputation, and NaN never equals itself, so it is never
    // reused.
    if (m_hasGrowth && years == m_growthYears && rate == m_growthRate)
        return m_growth;
    m_growth = std::exp(years * rate);
    m_growthYears = years;
    m_growthRate = rate;
    m_hasGrowth = true;
    return m_growth;
}

double CBaseOptionRecord::CalculateImpliedStockPrice(const DateTime& now, double& forward, double& carryAmount) const {
    GroupMoment moment(now);
    return CalculateImpliedStockPrice(moment, forward, carryAmount);
}

double CBaseOptionRecord::CalculateImpliedStockPrice(GroupMoment& moment, double& forward, double& carryAmount) const {
    return CalculateImpliedStockPrice(GetStrikeQuotes(), moment, forward, carryAmount);
}

// Derives the stock price from put-call parity. With mids of 5 and 3, strike 100, rate 0.05 and
// half a year, the forward is 5 - 3 + 100 = 102, the carry (e^0.025 - 1) x 100 = 2.53 and the
// result 99.47. Without a pair, or with an ask or the forward below kEps, all three are 0.
double CBaseOptionRecord::CalculateImpliedStockPrice(const StrikeQuotes& quotes, GroupMoment& moment,
                                                     double& forward, double& carryAmount) const {
    forward = 0.0;
    carryAmount = 0.0;
    if (!m_pPairedRecord || quotes.call.ask < kEps || quotes.put.ask < kEps)
        return 0.0;
    const double r = moment.Rate(*this);
    const double T = moment.Years(*this);
    const double X = m_data.m_strike;
    const double carry = (moment.Growth(T, r) - 1.0) * X;
    const double f = quotes.call.Mid() - quotes.put.Mid() + X;
    if (f < kEps)
        return 0.0;
    forward = f;
    carryAmount = carry;
    return f - carry;
}

bool CBaseOptionRecord::IsGoodStrike(double fallbackPrice, const DateTime& now) const {
    GroupMoment moment(now);
    return IsGoodStrike(fallbackPrice, moment);
}

bool CBaseOptionRecord::IsGoodStrike(double fallbackPrice, GroupMoment& moment) const {
    return m_pPairedRecord && IsGoodStrike(GetStrikeQuotes(), fallbackPrice, moment);
}

// Judges whether a strike's quotes are tight enough, by the time value left in each. It must run
// on the call's record, since this record stands for the call and the paired one for the put.
bool CBaseOptionRecord::IsGoodStrike(const StrikeQuotes& quotes, double fallbackPrice, GroupMoment& moment) const {
    const CBaseOptionRecord* put = m_pPairedRecord;
    if (!put)
        return false;
    const OptionData& p = *put->m_pData;
    const double callBid = quotes.call.bid, callAsk = quotes.call.ask;
    const double putBid = quotes.put.bid, putAsk = quotes.put.ask;
    // The negated test makes a NaN price fail too.
    if (!(m_data.m_strike > kEps && callBid > kEps && putBid > kEps && callAsk > kEps && putAsk > kEps))
        return false;

    double forward = 0.0, carry = 0.0;
    CalculateImpliedStockPrice(quotes, moment, forward, carry);
    const double F = forward > kEps ? forward : fallbackPrice;

    double callIntrinsic = F - m_data.m_strike;
    double putIntrinsic = p.m_strike - F;
    if (!(callIntrinsic > kEps))
        callIntrinsic = 0.0;
    if (!(putIntrinsic > kEps))
        putIntrinsic = 0.0;

    const double callBidTime = callBid - callIntrinsic, putBidTime = putBid - putIntrinsic;
    // Each bid needs at least a cent of time value, which also keeps the divisions below away from
    // zero.
    if (callBidTime < 0.01 || putBidTime < 0.01)
        return false;
    const double callAskTime = callAsk - callIntrinsic, putAskTime = putAsk - putIntrinsic;
    // With F at 102, strike 100 and a call at 4.90 to 5.10, the time values are 2.90 and 3.10, a
    // ratio of 1.07.
    const double callRatio = callAskTime / callBidTime, putRatio = putAskTime / putBidTime;
    if (callRatio > 10.0 || putRatio > 10.0)
        return false;
    if (callRatio <= 1.5 && putRatio <= 1.5)
        return true;
    // Wider quotes must stay under 5 / sqrt(ask time value), so cheap options get more room: an
    // ask time value of 4 allows ratios below 2.5, one of 0.25 ratios below 10.
    return callRatio < 5.0 / std::sqrt(callAskTime) && putRatio < 5.0 / std::sqrt(putAskTime);
}

// The quote is read far more often than written (every revaluation of a group reads the quotes
// of all its strikes), so its readers take no lock and write nothing: a writer makes the version
// odd, stores, and makes it even again; a reader keeps what it loaded only when the version was
// the same even value before and after. Every field is an atomic, so a reader that overlaps a
// write loads torn values only to throw them away. The version's last store and a reader's first
// load are sequentially consistent: a post that finds the record's revaluation still waiting
// (IRecord::MarkQueued) leaves it the quote stored before the post.
void CBaseOptionRecord::SetQuote(double bid, double ask, double userIV, const double* underlyingCalcPrice) {
    std::uint32_t version = m_quoteVersion.load(std::memory_order_relaxed);
    for (unsigned tries = 0;; ++tries) {
        // Only the writer that moves the version from even to odd goes on to store, so writers
        // exclude each other.
        if ((version & 1u) == 0u &&
            m_quoteVersion.compare_exchange_weak(version, version + 1u, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            break;
        WaitForQuoteWrite(tries);
        version = m_quoteVersion.load(std::memory_order_relaxed);
    }
    // The odd version is visible before any of the stores below.
    std::atomic_thread_fence(std::memory_order_release);
    m_data.m_bid.store(bid, std::memory_order_relaxed);
    m_data.m_ask.store(ask, std::memory_order_relaxed);
    m_data.m_userIV.store(userIV, std::memory_order_relaxed);
    if (underlyingCalcPrice)
        m_data.m_underlyingCalcPrice.store(*underlyingCalcPrice, std::memory_order_relaxed);
    // The local version still holds the even value from before the exchange: 6 became 7 and now
    // ends as 8, so a reader that began at 6 discards what it loaded.
    m_quoteVersion.store(version + 2u, std::memory_order_seq_cst);
}

// A write of a quote takes a few stores: spin briefly, then let a writer that was descheduled
// in the middle of one run.
void CBaseOptionRecord::WaitForQuoteWrite(unsigned tries) {
    if (tries < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    std::this_thread::yield();
}

// Each quote is consistent in itself, but the two are read one after the other and may come from
// different moments. Without a pair the put side keeps its initial value.
StrikeQuotes CBaseOptionRecord::GetStrikeQuotes() const {
    StrikeQuotes quotes;
    quotes.call = GetQuote();
    if (m_pPairedRecord)
        quotes.put = m_pPairedRecord->GetQuote();
    return quotes;
}

// Takes no lock itself: Update calls it with m_lock still held, so the copied fields belong to one
// valuation.
void CBaseOptionRecord::GetCalcMessage(MqnFullCalcMessage& message) const {
    message.bidIV = m_data.m_bidIV;
    message.askIV = m_data.m_askIV;
    message.midIV = m_data.m_midIV;
    message.theo = m_data.m_theo;
    message.probability = m_data.m_probability;
    message.delta = m_data.m_delta;
    message.gamma = m_data.m_gamma;
    message.theta = m_data.m_theta;
    message.vega = m_data.m_vega;
    message.rho = m_data.m_rho;
}
