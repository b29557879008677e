#pragma once
// Time to expiry in calendar years, day-type weights and the built-in exchange holiday tables.
#include <cstdint>

#include "CalcsLibrary/marketdata/DateTime.h"

// Sums of day fractions by type.
struct DayTypeCount {
    double m_tradingDays = 0.0;
    double m_weekendDays = 0.0;
    double m_holidays = 0.0;
    double m_halfDays = 0.0;
};

class CExpirationTimeCalculator {
public:
    static constexpr int kMaxHolidays = 1024;
    static constexpr int kMaxHalfDays = 512;
    static constexpr int kIntradaySlots = 48;  // half-hours from 00:00

    struct TableDate {
        int16_t m_year;
        uint8_t m_month;
        uint8_t m_day;
    };

    CExpirationTimeCalculator();
    virtual ~CExpirationTimeCalculator() = default;

    // years = (to - from) in seconds / 86400 / 365; negative when to is before from. Returns 0.
    int LookupOrCalculateWeightedTime(double& years, DateTime from, const DateTime& to) const;
    int LookupOrCalculateCalendarTime(double& years, DateTime from, const DateTime& to) const;

    // Sums the fractions of each day type from `from` to `to`; 0, or -1 for an invalid date-time,
    // a reversed span, a failed local-time conversion or a span beyond 5000 days.
    int CountDayTypesBetweenDates(bool weighted, DayTypeCount& out, const DateTime& from, const DateTime& to) const;

    // Normalises the four weights so that the weighted day count of 2012 is 365.
    int SetWeights(double trading, double weekend, double holiday, double halfDay);

    void AddHoliday(int year, int month, int day);
    void AddHalfDay(int year, int month, int day);

    double TradingDayWeight() const { return m_weightTrading; }
    double WeekendDayWeight() const { return m_weightWeekend; }
    double HolidayWeight() const { return m_weightHoliday; }
    double HalfDayWeight() const { return m_weightHalfDay; }
    double IntradayScale() const { return m_intradayScale; }
    double IntradayWeight(int slot) const { return m_intradayWeights[slot]; }
    int HolidayCount() const { return m_holidayCount; }
    int HalfDayCount() const { return m_halfDayCount; }
    const TableDate& Holiday(int row) const { return m_holidays[row]; }
    const TableDate& HalfDay(int row) const { return m_halfDays[row]; }

private:
    double DayFraction(bool weighted, bool isFirst, bool isLast, int fromSeconds, int toSeconds) const;

    double m_weightTrading = 0.0;
    double m_weightWeekend = 0.0;
    double m_weightHoliday = 0.0;
    double m_weightHalfDay = 0.0;
    double m_intradayScale = 0.0;
    TableDate m_holidays[kMaxHolidays] = {};
    int m_holidayCount = 0;
    TableDate m_halfDays[kMaxHalfDays] = {};
    int m_halfDayCount = 0;
    double m_intradayWeights[kIntradaySlots] = {};
};

extern CExpirationTimeCalculator gExpirationTimeCalculator;

// Appends the built-in holiday and half-day rows to the calculator, then SetWeights; returns its result.
int SetupHolidaysAndWeights(CExpirationTimeCalculator& calculator, double trading, double weekend, double holiday,
                            double halfDay);
// The same on gExpirationTimeCalculator; called by each library initialisation.
int SetupHolidaysAndWeights(double trading, double weekend, double holiday, double halfDay);
