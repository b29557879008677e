/*
 * Keeps global monthly interest and stock rates in two arrays counted from a first month, and
 * dated rates per symbol in ordered maps. Public methods take m_lock, shared to read and exclusive
 * to write, then call helpers that do not lock; the mutex is not recursive, so code holding it
 * must not call another public method. A symbol lookup falls back on the global arrays only while
 * the symbol is NULL or has no map.
 */
#include "CalcsLibrary/marketdata/YieldCurve.h"

#include <algorithm>
#include <ctime>

#include <boost/thread/locks.hpp>

// Constant-initialised, so it is valid before any constructor runs.
CYieldCurve* CYieldCurve::s_pSingleton = nullptr;

// g_yieldCurve is defined with the other load-time globals, in their order (EntitiesManagement.cpp).

CYieldCurve::CYieldCurve() : m_previousSingleton(s_pSingleton) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        m_firstMonth = Date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    s_pSingleton = this;
}

// Puts back the pointer found at construction, so curves that overlap must be destroyed in reverse
// order of construction.
CYieldCurve::~CYieldCurve() {
    // A short-lived curve must not leave the pointer dangling.
    if (s_pSingleton == this)
        s_pSingleton = m_previousSingleton;
}

int CYieldCurve::MonthIndexFrom(const Date& first, const Date& d) {
    if (d < first)
        return -1;
    // Counts calendar months and ignores the day: November 2024 to February 2025 is 1 * 12 + (2 -
    // 11) = 3.
    return (d.m_year - first.m_year) * 12 + (d.m_month - first.m_month);
}

int CYieldCurve::MonthIndexUnlocked(const Date& d) const { return MonthIndexFrom(m_firstMonth, d); }

double CYieldCurve::GlobalRateUnlocked(const double* rates, const Date& d) const {
    const int index = MonthIndexUnlocked(d);
    if (index < 0)
        return rates[0];
    if (index >= kMonths)
        return rates[kMonths - 1];
    return rates[index];
}

void CYieldCurve::SetGlobalRateUnlocked(double* rates, const Date& d, double rate) {
    const int index = MonthIndexUnlocked(d);
    // Reads clamp to the first or last slot, but a write outside the 120 months is dropped, as it
    // would otherwise overwrite an edge month.
    if (index >= 0 && index < kMonths)
        rates[index] = rate;
}

double CYieldCurve::SymbolRateUnlocked(const SymbolRates& entries, const double* globalRates, const char* symbol,
                                       const Date& d) const {
    if (!symbol)
        return GlobalRateUnlocked(globalRates, d);
    auto found = entries.find(symbol);
    if (found == entries.end())
        return GlobalRateUnlocked(globalRates, d);
    const DatedRates& dated = found->second;
    // A registered or cleared symbol without entries has a rate of 0 and does not fall back on the
    // global curve.
    if (dated.empty())
        return 0.0;
    // With entries of 0.02 for 10 January and 0.03 for 10 March, 1 February finds March and steps
    // back to 0.02. A date after March finds end(), which can be stepped back because the map is
    // not empty.
    auto it = dated.upper_bound(d);  // first entry after d
    if (it == dated.begin())
        return it->second;  // every entry lies after d: the earliest
    --it;                   // the entry dated d, or the latest before it
    return it->second;
}

int CYieldCurve::GetMonthIndex(Date d) const {
    boost::shared_lock<boost::shared_mutex> read(m_lock);
    return MonthIndexUnlocked(d);
}

Date CYieldCurve::GetFirstMonth() const {
    boost::shared_lock<boost::shared_mutex> read(m_lock);
    return m_firstMonth;
}

void CYieldCurve::SetFirstMonth(const Date& first) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    // The rates stay in their slots, so moving the first month from January to February makes slot
    // 3 answer for May instead of April.
    m_firstMonth = first;
}

void CYieldCurve::SetFirstMonth(const char* symbol, const Date& first) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    if (!symbol)
        m_firstMonth = first;
    else
        m_symbolFirstMonths[symbol] = first;
}

double CYieldCurve::GetInterestRateForMonth(Date d) const {
    boost::shared_lock<boost::shared_mutex> read(m_lock);
    return GlobalRateUnlocked(m_interestRates, d);
}

double CYieldCurve::GetStockRateForMonth(Date d) const {
    boost::shared_lock<boost::shared_mutex> read(m_lock);
    return GlobalRateUnlocked(m_stockRates, d);
}

void CYieldCurve::SetInterestRateForMonth(Date d, double rate) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    SetGlobalRateUnlocked(m_interestRates, d, rate);
}

void CYieldCurve::SetStockRateForMonth(Date d, double rate) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    SetGlobalRateUnlocked(m_stockRates, d, rate);
}

double CYieldCurve::GetInterestRateForMonth(const char* symbol, Date d) const {
    boost::shared_lock<boost::shared_mutex> read(m_lock);
    return SymbolRateUnlocked(m_symbolInterest, m_interestRates, symbol, d);
}

double CYieldCurve::GetStockRateForMonth(const char* symbol, Date d) const {
    boost::shared_lock<boost::shared_mutex> read(m_lock);
    return SymbolRateUnlocked(m_symbolStock, m_stockRates, symbol, d);
}

void CYieldCurve::SetInterestRateForMonth(const char* symbol, Date d, double rate) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    // The first write creates the symbol's map, after which its interest lookups no longer reach
    // the global curve for any date; its stock rates have a separate map.
    if (!symbol)
        SetGlobalRateUnlocked(m_interestRates, d, rate);
    else
        m_symbolInterest[symbol][d] = rate;
}

void CYieldCurve::SetStockRateForMonth(const char* symbol, Date d, double rate) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    if (!symbol)
        SetGlobalRateUnlocked(m_stockRates, d, rate);
    else
        m_symbolStock[symbol][d] = rate;
}

void CYieldCurve::InterpolateMissingMonths() {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    InterpolateMissing(m_interestRates);
}

// Works in place from left to right, so a filled slot becomes the left neighbour of the next.
// Slots 0.02, 0, 0, 0.05 give (0.02 * 1 + 0.05 * 0.5) / 1.5 = 0.03 and then (0.03 + 0.05) / 2 =
// 0.04.
void CYieldCurve::InterpolateMissing(double* rates) {
    for (int i = 0; i < kMonths; ++i) {
        // Negative rates count as missing too, while a NaN is neither refilled nor used as a
        // neighbour.
        if (!(rates[i] < kMissingRate))
            continue;
        int a = -1;
        for (int j = i - 1; j >= 0; --j) {
            if (rates[j] > kMissingRate) {
                a = j;
                break;
            }
        }
        int c = -1;
        for (int j = i + 1; j < kMonths; ++j) {
            if (rates[j] > kMissingRate) {
                c = j;
                break;
            }
        }
        if (a < 0 && c < 0)
            continue;
        if (a < 0) {
            rates[i] = rates[c];
        } else if (c < 0) {
            rates[i] = rates[a];
        } else {
            const double wa = 1.0 / (i - a);
            const double wc = 1.0 / (c - i);
            // Weights that add up to less than 1, as with neighbours 2 and 3 slots away (0.5 +
            // 0.33), give 0 instead of an average.
            rates[i] = (wa + wc >= 1.0) ? (rates[a] * wa + rates[c] * wc) / (wa + wc) : 0.0;
        }
    }
}

void CYieldCurve::ClearOutUnlocked(const char* symbol) {
    if (!symbol) {
        for (int i = 0; i < kMonths; ++i) {
            m_interestRates[i] = 0.0;
            m_stockRates[i] = 0.0;
        }
        return;
    }
    // operator[] creates empty maps for an unknown symbol, which from then on reads 0 and not the
    // global rates.
    m_symbolInterest[symbol].clear();
    m_symbolStock[symbol].clear();
}

void CYieldCurve::RegisterStock(const char* symbol) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    if (symbol && m_symbolFirstMonths.find(symbol) == m_symbolFirstMonths.end()) {
        m_symbolFirstMonths[symbol] = m_firstMonth;
        m_symbolInterest[symbol];
        m_symbolStock[symbol];
    }
    // Runs for known symbols too, so registering again drops the old entries; NULL wipes the
    // global curve.
    ClearOutUnlocked(symbol);
}

void CYieldCurve::ClearOutInterestRates(const char* symbol) {
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    ClearOutUnlocked(symbol);
}

void CYieldCurve::ReplaceCurve(const char* symbol, const std::vector<MonthPoint>& points) {
    if (points.empty())
        return;
    const Date first = points.front().month;
    if (!symbol) {
        // Month indexes count from the new first month, as the setters would after SetFirstMonth.
        double interest[kMonths] = {};
        double stock[kMonths] = {};
        for (const MonthPoint& point : points) {
            const int index = MonthIndexFrom(first, point.month);
            // Points before the first month or past the 120 months are skipped; of two in the same
            // month the later one in the list wins.
            if (index < 0 || index >= kMonths)
                continue;
            interest[index] = point.interestRate;
            stock[index] = point.stockRate;
        }
        InterpolateMissing(interest);
        boost::unique_lock<boost::shared_mutex> write(m_lock);
        m_firstMonth = first;
        std::copy(interest, interest + kMonths, m_interestRates);
        std::copy(stock, stock + kMonths, m_stockRates);
        return;
    }
    DatedRates interest;
    DatedRates stock;
    for (const MonthPoint& point : points) {
        interest[point.month] = point.interestRate;
        stock[point.month] = point.stockRate;
    }
    const std::string key(symbol);
    boost::unique_lock<boost::shared_mutex> write(m_lock);
    m_symbolFirstMonths[key] = first;
    // The swapped-out entries are freed after the lock is released, since write is declared last
    // and so destroyed first.
    m_symbolInterest[key].swap(interest);
    m_symbolStock[key].swap(stock);
}
