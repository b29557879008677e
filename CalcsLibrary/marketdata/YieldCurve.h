#pragma once
// Interest and stock (borrow) rates: one global monthly curve, and dated entries per symbol.
#include <map>
#include <string>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "CalcsLibrary/marketdata/DateTime.h"

class CYieldCurve {
public:
    static constexpr int kMonths = 120;
    static constexpr double kMissingRate = 1e-6;  // rates below count as missing

    // The library's curve; set by the constructor.
    static CYieldCurve* s_pSingleton;

    // One monthly point of a curve being loaded.
    struct MonthPoint {
        Date month;
        double interestRate;
        double stockRate;
    };

    CYieldCurve();
    ~CYieldCurve();
    CYieldCurve(const CYieldCurve&) = delete;
    CYieldCurve& operator=(const CYieldCurve&) = delete;

    // Months from the global first month; -1 for a date before it.
    int GetMonthIndex(Date d) const;

    void SetFirstMonth(const Date& first);
    void SetFirstMonth(const char* symbol, const Date& first);

    double GetInterestRateForMonth(Date d) const;
    double GetStockRateForMonth(Date d) const;
    void SetInterestRateForMonth(Date d, double rate);
    void SetStockRateForMonth(Date d, double rate);

    // The symbol's dated rate, or the global month's when the symbol is NULL or has no entries map.
    double GetInterestRateForMonth(const char* symbol, Date d) const;
    double GetStockRateForMonth(const char* symbol, Date d) const;
    void SetInterestRateForMonth(const char* symbol, Date d, double rate);
    void SetStockRateForMonth(const char* symbol, Date d, double rate);

    void InterpolateMissingMonths();
    void RegisterStock(const char* symbol);
    // The whole load of one curve as a single change, so that readers see the old curve or
    // the new one, never a mix: RegisterStock, SetFirstMonth with the first point's month, the
    // points in order, and for the global curve (NULL) InterpolateMissingMonths. Nothing for
    // no points.
    void ReplaceCurve(const char* symbol, const std::vector<MonthPoint>& points);
    void ClearOutInterestRates(const char* symbol);

    Date GetFirstMonth() const;

private:
    using DatedRates = std::map<Date, double>;
    using SymbolRates = std::map<std::string, DatedRates>;

    // The helpers below expect m_lock to be held by the caller.
    int MonthIndexUnlocked(const Date& d) const;
    double GlobalRateUnlocked(const double* rates, const Date& d) const;
    void SetGlobalRateUnlocked(double* rates, const Date& d, double rate);
    double SymbolRateUnlocked(const SymbolRates& entries, const double* globalRates, const char* symbol,
                              const Date& d) const;
    void ClearOutUnlocked(const char* symbol);
    static int MonthIndexFrom(const Date& first, const Date& d);
    static void InterpolateMissing(double* rates);

    Date m_firstMonth;
    double m_interestRates[kMonths] = {};
    double m_stockRates[kMonths] = {};
    SymbolRates m_symbolInterest;
    SymbolRates m_symbolStock;
    std::map<std::string, Date> m_symbolFirstMonths;
    mutable boost::shared_mutex m_lock;
    CYieldCurve* m_previousSingleton;
};

extern CYieldCurve g_yieldCurve;
