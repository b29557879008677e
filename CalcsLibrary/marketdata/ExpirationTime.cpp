/*
 * Measures the span between two date-times as 365-day years, and separately splits a span into
 * trading days, weekend days, holidays and half days. The split walks local calendar days one by
 * one while two cursors move forward through the holiday and half-day tables, so both tables must
 * be in date order. The day-type weights are derived from such a walk over 2012, so they depend on
 * the rows loaded at that moment. Setup therefore fills the tables first and sets the weights
 * last.
 */
#include "CalcsLibrary/marketdata/ExpirationTime.h"

#include <cstdio>
#include <ctime>

#include "common/Logging.h"

// The constructor reads kDefaultIntradayWeights, defined further down; that array is
// constant-initialised, so it is ready before this object is built.
CExpirationTimeCalculator gExpirationTimeCalculator;

namespace {

// Exchange holidays, in date order, as yyyymmdd.
const int kBuiltInHolidays[] = {
    20000117, 20000221, 20000421, 20000529, 20000704, 20000904, 20001123, 20001225, 20010101, 20010115,
    20010219, 20010419, 20010528, 20010704, 20010903, 20010911, 20010912, 20010913, 20010914, 20011122,
    20011225, 20020101, 20020121, 20020218, 20020329, 20020527, 20020704, 20020902, 20021128, 20021225,
    20030101, 20030120, 20030217, 20030418, 20030526, 20030704, 20030901, 20031127, 20031225, 20040101,
    20040119, 20040216, 20040409, 20040531, 20040611, 20040705, 20040906, 20041125, 20041224, 20050117,
    20050221, 20050325, 20050530, 20050704, 20050905, 20051124, 20051226, 20060102, 20060116, 20060220,
    20060414, 20060529, 20060704, 20060904, 20061123, 20061225, 20070101, 20070102, 20070115, 20070219,
    20070406, 20070528, 20070704, 20070903, 20071122, 20071225, 20080101, 20080121, 20080218, 20080321,
    20080526, 20080704, 20080901, 20081127, 20081225, 20090101, 20090119, 20090216, 20090410, 20090525,
    20090703, 20090907, 20091126, 20091225, 20100101, 20100118, 20100215, 20100402, 20100531, 20100705,
    20100906, 20101125, 20101224, 20110117, 20110221, 20110422, 20110530, 20110704, 20110905, 20111124,
    20111226, 20120102, 20120116, 20120220, 20120406, 20120528, 20120704, 20120903, 20121122, 20121225,
    20130101, 20130121, 20130218, 20130329, 20130527, 20130704, 20130902, 20131128, 20131225, 20140101,
    20140120, 20140217, 20140418, 20140526, 20140704, 20140901, 20141127, 20141225, 20150101, 20150119,
    20150216, 20150403, 20150525, 20150703, 20150907, 20151126, 20151225, 20160101, 20160118, 20160215,
    20160325, 20160530, 20160704, 20160905, 20161124, 20161226, 20170102, 20170116, 20170220, 20170414,
    20170529, 20170704, 20170904, 20171123, 20171225, 20180101, 20180115, 20180219, 20180330, 20180528,
    20180704, 20180903, 20181122, 20181225, 20190101, 20190121, 20190218, 20190419, 20190527, 20190704,
    20190902, 20191128, 20191225, 20200101, 20200120, 20200217, 20200410, 20200525, 20200703, 20200907,
    20201126, 20201225, 20210101, 20210118, 20210215, 20210531, 20210704, 20210705, 20210906, 20211125,
    20211224, 20211225, 20211231, 20220101, 20220117, 20220221, 20220415, 20220530, 20220704, 20220905,
    20221124, 20221225, 20221226, 20230101, 20230102, 20230116, 20230220, 20230407, 20230529, 20230704,
    20230904, 20231123, 20231225, 20240101, 20240115, 20240219, 20240329, 20240527, 20240704, 20240902,
    20241128, 20241225, 20250101, 20250120, 20250217, 20250418, 20250526, 20250704, 20250901, 20251127,
    20251225, 20260101, 20260119, 20260216, 20260403, 20260525, 20260703, 20260704, 20260907, 20261126,
    20261225, 20270101, 20270118, 20270215, 20270326, 20270531, 20270704, 20270705, 20270906, 20271125,
    20271224, 20271225, 20280101, 20280117, 20280221, 20280414, 20280529, 20280704, 20280904, 20281123,
    20281225, 20290101, 20290115, 20290219, 20290330, 20290528, 20290704, 20290903, 20291122, 20291225,
    20300101, 20300121, 20300218, 20300419, 20300527, 20300704, 20300902, 20301128, 20301225, 20310101,
    20310120, 20310217, 20310411, 20310526, 20310704, 20310901, 20311127, 20311225,
};

// Exchange half days, in date order, as yyyymmdd.
const int kBuiltInHalfDays[] = {
    20000703, 20001124, 20010703, 20011123, 20011224, 20020705, 20020911, 20021129, 20021224, 20030703,
    20031128, 20031224, 20031226, 20041126, 20051125, 20060703, 20061124, 20070703, 20071123, 20071224,
    20080703, 20081128, 20081224, 20091127, 20091224, 20101126, 20111125, 20121123, 20131129, 20141128,
    20151127, 20161125, 20171124, 20181123, 20191129, 20201127,
};

// Default weight of each half-hour from 00:00; they sum to 47.
const double kDefaultIntradayWeights[CExpirationTimeCalculator::kIntradaySlots] = {
    0, 0,                                                    // 00:00-00:59
    1.5, 1.5, 1.5, 1.5,                                      // 01:00-02:59
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                   // 03:00-09:29
    2.75, 2.5, 2.25, 2.0,                                    // 09:30-11:29
    1.75, 1.75, 1.75, 1.75, 1.75,                            // 11:30-13:59
    2.0, 2.25, 2.5, 3.0,                                     // 14:00-15:59
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // 16:00-23:59
};

// Keys compare in date order as long as month and day fit two digits: 2012-07-04 gives 20120704.
int KeyOf(int year, int month, int day) { return year * 10000 + month * 100 + day; }
int KeyOf(const CExpirationTimeCalculator::TableDate& row) { return KeyOf(row.m_year, row.m_month, row.m_day); }
int KeyOf(const DateTime& dt) { return KeyOf(dt.m_year, dt.m_month, dt.m_day); }

int SecondsOfDay(const DateTime& dt) { return dt.m_hour * 3600 + dt.m_minute * 60 + dt.m_second; }

// The day count's own check: February is taken as 29 days whatever the year.
bool ValidForDayCount(const DateTime& dt) {
    // 2011-02-29 therefore passes, and mktime moves it to March 1 when it starts a walk.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (dt.m_month < 1 || dt.m_month > 12)
        return false;
    if (dt.m_day < 1 || dt.m_day > kDays[dt.m_month - 1])
        return false;
    if (dt.m_year < 1900 || dt.m_year > 2099)
        return false;
    return dt.m_hour <= 23 && dt.m_minute <= 59 && dt.m_second <= 59 && dt.m_millisecond >= 0 &&
           dt.m_millisecond <= 999;
}

// Normalises a local calendar day at noon (no daylight saving), so the date survives any zone shift.
bool NormaliseDay(std::tm& day) {
    // Set again on each call because mktime rewrites them: in summer a noon marked as standard
    // time can come back as 13:00 with tm_isdst set.
    day.tm_hour = 12;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = 0;
    // mktime also brings the fields into range, so January 32 becomes February 1, and sets
    // tm_wday, which the day walk reads.
    return std::mktime(&day) != static_cast<std::time_t>(-1);
}

void PrintTableFull(int count) {
    char text[128];
    const int n = std::snprintf(text, sizeof text, "ERROR, TOO MANY HOLIDAYS LOADING, OPERATION FAILED.  Holiday #: %d\n",
                                count);
    // snprintf returns the length the whole text needs, which may exceed the buffer, so the length
    // is cut to what was really stored; a negative value means a formatting error and prints
    // nothing.
    if (n > 0)
        Logging::writeUntagged(std::string(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1));
}

}  // namespace

CExpirationTimeCalculator::CExpirationTimeCalculator() {
    // The slots must be in place before SetWeights, which divides by their sum.
    for (int i = 0; i < kIntradaySlots; ++i)
        m_intradayWeights[i] = kDefaultIntradayWeights[i];
    // The tables are still empty here, so 2012 counts as 261 weekdays and 105 weekend days: 261 +
    // 52.5 = 313.5, and the trading weight becomes 365 / 313.5, about 1.164.
    SetWeights(1.0, 0.5, 0.5, 0.75);
}

// Uses plain elapsed seconds; the day-type weights and the tables take no part. 73 days give 0.2,
// and a leap year gives 366 / 365. An impossible date makes GetUnixTime throw.
int CExpirationTimeCalculator::LookupOrCalculateWeightedTime(double& years, DateTime from, const DateTime& to) const {
    // GetUnixTime writes its cache and so needs a non-const object; the caller's value stays
    // untouched.
    DateTime end = to;
    years = (end.GetUnixTime() - from.GetUnixTime()) / 86400.0 / 365.0;
    return 0;
}

// Same arithmetic, and the same exception for an impossible date, as
// LookupOrCalculateWeightedTime.
int CExpirationTimeCalculator::LookupOrCalculateCalendarTime(double& years, DateTime from, const DateTime& to) const {
    DateTime end = to;
    years = (end.GetUnixTime() - from.GetUnixTime()) / 86400.0 / 365.0;
    return 0;
}

// Share of one calendar day that lies inside the span. Days strictly between the ends count in
// full; the first and last are cut at the time of day, either linearly or by the half-hour
// weights.
double CExpirationTimeCalculator::DayFraction(bool weighted, bool isFirst, bool isLast, int fromSeconds,
                                              int toSeconds) const {
    if (!isFirst && !isLast)
        return 1.0;
    // Linear share of 86400 seconds: a first day starting at 18:00 gives 21600 / 86400 = 0.25.
    if (!weighted) {
        if (isFirst && isLast)
            return (toSeconds - fromSeconds) / 86400.0;
        if (isFirst)
            return (86400 - fromSeconds) / 86400.0;
        return toSeconds / 86400.0;
    }
    // Half-hour index from midnight. 09:45 is 35100 seconds, so slot 19 (09:30) with half of it
    // remaining, which adds 0.5 * 2.75 = 1.375 to the sum.
    const int fromSlot = fromSeconds / 1800;
    const int toSlot = toSeconds / 1800;
    const double fromRemaining = (1800 - fromSeconds % 1800) / 1800.0;
    double sum = 0.0;
    if (isFirst && isLast) {
        sum = fromRemaining * m_intradayWeights[fromSlot];
        for (int j = fromSlot + 1; j < toSlot; ++j)
            sum += m_intradayWeights[j];
    } else if (isFirst) {
        sum = fromRemaining * m_intradayWeights[fromSlot];
        for (int j = fromSlot + 1; j < kIntradaySlots; ++j)
            sum += m_intradayWeights[j];
    } else {
        // The end counts from the start of its half-hour: 10:20 adds the slots up to 10:00, and
        // 00:00 adds nothing.
        for (int j = 0; j < toSlot; ++j)
            sum += m_intradayWeights[j];
    }
    // The scale makes a full day exactly one: the default slots sum to 47, and 47 * (48 / 47) / 48
    // = 1.
    return sum * m_intradayScale / kIntradaySlots;
}

// Walks from the first date to the last, both included, and adds each day's fraction to exactly
// one type. The sums are cleared first, so calls do not accumulate; if the walk itself fails, out
// keeps the part summed so far.
int CExpirationTimeCalculator::CountDayTypesBetweenDates(bool weighted, DayTypeCount& out, const DateTime& from,
                                                         const DateTime& to) const {
    out = DayTypeCount{};
    if (!ValidForDayCount(from) || !ValidForDayCount(to))
        return -1;
    const int fromKey = KeyOf(from);
    const int toKey = KeyOf(to);
    const int fromSeconds = SecondsOfDay(from);
    const int toSeconds = SecondsOfDay(to);
    // Milliseconds serve only the order check, so a same-day span ending 300 ms before its start
    // is refused; the fractions use whole seconds.
    const long long fromMs = fromSeconds * 1000LL + from.m_millisecond;
    const long long toMs = toSeconds * 1000LL + to.m_millisecond;
    if (fromKey > toKey || (fromKey == toKey && fromMs > toMs))
        return -1;

    // One forward pass finds the first row not before the start. A row out of date order would
    // hide those after it: with 2030 stored ahead of 2012, the cursor stops at 2030 and never sees
    // 2012.
    int holiday = 0;
    while (holiday < m_holidayCount && KeyOf(m_holidays[holiday]) < fromKey)
        ++holiday;
    int halfDay = 0;
    while (halfDay < m_halfDayCount && KeyOf(m_halfDays[halfDay]) < fromKey)
        ++halfDay;

    // std::tm counts years from 1900 and months from 0.
    std::tm day{};
    day.tm_year = from.m_year - 1900;
    day.tm_mon = from.m_month - 1;
    day.tm_mday = from.m_day;
    if (!NormaliseDay(day))
        return -1;

    for (int walked = 0;; ++walked) {
        const int dayKey = KeyOf(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
        // Tested before the limit, so a span of exactly 5000 days still succeeds: when walked
        // reaches 5000, the day is already past the end.
        if (dayKey > toKey)
            return 0;
        if (walked == 5000)
            return -1;  // longer than 5000 days, both ends included
        // Both flags are true for a span within one day, which DayFraction handles as its own
        // case.
        const double f = DayFraction(weighted, walked == 0, dayKey == toKey, fromSeconds, toSeconds);

        // Rows already behind the walk (a holiday on a weekend) must not hold the cursors back.
        while (holiday < m_holidayCount && KeyOf(m_holidays[holiday]) < dayKey)
            ++holiday;
        while (halfDay < m_halfDayCount && KeyOf(m_halfDays[halfDay]) < dayKey)
            ++halfDay;

        // The weekend takes precedence over the tables: 2021-07-04 is a Sunday and counts as a
        // weekend day, while the listed Monday, 2021-07-05, counts as a holiday.
        if (day.tm_wday == 0 || day.tm_wday == 6) {
            out.m_weekendDays += f;
        } else if (holiday < m_holidayCount && KeyOf(m_holidays[holiday]) == dayKey) {
            out.m_holidays += f;
            // A date in both tables counts as a holiday; its half-day row is passed over on the
            // next day.
            ++holiday;
        } else if (halfDay < m_halfDayCount && KeyOf(m_halfDays[halfDay]) == dayKey) {
            out.m_halfDays += f;
            ++halfDay;
        } else {
            out.m_tradingDays += f;
        }

        // Steps by calendar day instead of adding 86400 seconds, so clock changes cannot skip or
        // repeat a date.
        day.tm_mday += 1;
        if (!NormaliseDay(day))
            return -1;
    }
}

// Scales the four weights by one factor, keeping their ratios. They hold for the tables as they
// are now, so adding rows later calls for another run. The weights must not all be zero, since
// their weighted sum is a divisor.
int CExpirationTimeCalculator::SetWeights(double trading, double weekend, double holiday, double halfDay) {
    double intradaySum = 0.0;
    for (int i = 0; i < kIntradaySlots; ++i)
        intradaySum += m_intradayWeights[i];
    // Must precede the count below, which reads the scale through DayFraction.
    m_intradayScale = kIntradaySlots / intradaySum;

    DayTypeCount count;
    // The end, midnight of 2013-01-01, adds a fraction of 0, so exactly the 366 days of 2012 are
    // counted.
    const int result = CountDayTypesBetweenDates(true, count, DateTime(2012, 1, 1), DateTime(2013, 1, 1));
    const double k = 365.0 / (trading * count.m_tradingDays + weekend * count.m_weekendDays +
                              holiday * count.m_holidays + halfDay * count.m_halfDays);
    m_weightTrading = trading * k;
    m_weightWeekend = weekend * k;
    m_weightHoliday = holiday * k;
    m_weightHalfDay = halfDay * k;
    return result;
}

// Appends without sorting or checking the date, so callers add rows in date order. When the table
// is full, the row is dropped and only a printed line tells of it.
void CExpirationTimeCalculator::AddHoliday(int year, int month, int day) {
    if (m_holidayCount >= kMaxHolidays) {
        PrintTableFull(m_holidayCount);
        return;
    }
    m_holidays[m_holidayCount++] = {static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

// Same rules as AddHoliday, with its own table and limit.
void CExpirationTimeCalculator::AddHalfDay(int year, int month, int day) {
    if (m_halfDayCount >= kMaxHalfDays) {
        PrintTableFull(m_halfDayCount);
        return;
    }
    m_halfDays[m_halfDayCount++] = {static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

// A repeat run on one calculator appends the same rows again. The counts stay the same, because
// the walk skips rows already behind it; once a table is full, further rows are refused.
int SetupHolidaysAndWeights(CExpirationTimeCalculator& calculator, double trading, double weekend, double holiday,
                            double halfDay) {
    // Splits the key by division: 20120704 gives 2012, then 201207 % 100 = 7, then 4.
    for (int key : kBuiltInHolidays)
        calculator.AddHoliday(key / 10000, key / 100 % 100, key % 100);
    for (int key : kBuiltInHalfDays)
        calculator.AddHalfDay(key / 10000, key / 100 % 100, key % 100);
    // Comes last so that 2012 is counted with its holidays: 251 trading days, 105 weekend days, 9
    // holidays and 1 half day. Weights 1, 0.5, 0.5 and 0.75 then sum to 308.75, a factor of about
    // 1.182.
    return calculator.SetWeights(trading, weekend, holiday, halfDay);
}

int SetupHolidaysAndWeights(double trading, double weekend, double holiday, double halfDay) {
    return SetupHolidaysAndWeights(gExpirationTimeCalculator, trading, weekend, holiday, halfDay);
}
