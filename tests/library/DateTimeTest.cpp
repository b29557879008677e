/*
 * Checks date and time values and the calculator that measures the time between two moments, in
 * years or as counts of trading, weekend, holiday and half days. SetupHolidaysAndWeights fills the
 * calculator's holiday and half-day tables and sets the day weights, which are scaled so that the
 * days of 2012 weigh 365 in total. The day counts run in a plain mode, by clock time, and a
 * weighted mode, by half-hour weights. Setup appends to the tables instead of replacing them, so
 * each test that needs them starts from a new calculator.
 */
#include <gtest/gtest.h>

#include "tests/common/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>

#include "CalcsLibrary/marketdata/DateTime.h"
#include "CalcsLibrary/marketdata/ExpirationTime.h"
#include "common/Logging.h"
#include "tests/common/LogCapture.h"


TEST(DateTimeUnixTime, KnownMomentsAsUtc) {
    struct Case {
        DateTime when;
        double seconds;
    };
    const Case cases[] = {
        {DateTime(2024, 3, 15, 16, 0, 0), 1710518400.0},
        {DateTime(2000, 1, 1, 0, 0, 0), 946684800.0},
        {DateTime(2024, 3, 15, 16, 0, 0, 999), 1710518400.0},  // milliseconds ignored
        {DateTime(2024, 2, 29, 23, 59, 59), 1709251199.0},
        {DateTime(1969, 12, 31, 23, 59, 59), -1.0},
    };
    // In this zone a conversion through local time would be off by hours: by 14400 seconds for the
    // March case.
    ScopedTimeZone zone("America/New_York");  // must not matter
    for (const Case& c : cases) {
        // GetUnixTime stores its result in the object, so it needs a copy that isn't const.
        DateTime dt = c.when;
        EXPECT_EQ(dt.GetUnixTime(), c.seconds) << dt.m_year << "-" << int(dt.m_month) << "-" << int(dt.m_day);
        EXPECT_EQ(dt.m_unixTime, c.seconds);
    }
}

// An m_unixTime of 0 means that nothing has been computed yet. Code that changes the fields of a
// DateTime after GetUnixTime has run must set it back to 0, or it keeps getting the old moment.
TEST(DateTimeUnixTime, CachedValueIsTrustedUntilReset) {
    DateTime dt(2024, 3, 15, 16, 0, 0);
    ASSERT_EQ(dt.GetUnixTime(), 1710518400.0);
    dt.m_year = 2000;
    dt.m_month = 1;
    dt.m_day = 1;
    dt.m_hour = 0;
    EXPECT_EQ(dt.GetUnixTime(), 1710518400.0);
    dt.m_unixTime = 0;
    EXPECT_EQ(dt.GetUnixTime(), 946684800.0);
}

TEST(DateTimeValidity, GregorianCalendarDecidesWhatGetUnixTimeAccepts) {
    struct Case {
        int year, month, day;
        bool valid;
    };
    // The accepted years run from 1400 through 9999. Century years are leap years only when
    // divisible by 400, so February 29 exists in 2000 but not in 1900 or 2100.
    const Case cases[] = {
        {2024, 2, 29, true},  {2000, 2, 29, true},   {2023, 2, 29, false}, {1900, 2, 29, false},
        {2100, 2, 29, false}, {2023, 2, 28, true},   {2023, 4, 31, false}, {2023, 12, 31, true},
        {2023, 13, 1, false}, {2023, 0, 1, false},   {2023, 1, 0, false},  {2023, 1, 32, false},
        {1400, 1, 1, true},   {1399, 12, 31, false}, {9999, 12, 31, true}, {10000, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(DateTime::IsValidDate(c.year, c.month, c.day), c.valid);
        if (c.year > 32767)
            continue;  // does not fit the field
        DateTime dt(c.year, c.month, c.day, 12, 0, 0);
        EXPECT_EQ(dt.IsValid(), c.valid);
        if (c.valid)
            EXPECT_NO_THROW(dt.GetUnixTime());
        else
            EXPECT_THROW(dt.GetUnixTime(), std::out_of_range);
    }
}

// Each field is tried one past its largest value. A leap second of 60 is refused, and so is
// 24:00:00; midnight has to be written as hour 0 of the next day.
TEST(DateTimeValidity, TimeOfDayFields) {
    EXPECT_TRUE(DateTime(2024, 3, 15, 23, 59, 59, 999).IsValid());
    EXPECT_FALSE(DateTime(2024, 3, 15, 24, 0, 0).IsValid());
    EXPECT_FALSE(DateTime(2024, 3, 15, 0, 60, 0).IsValid());
    EXPECT_FALSE(DateTime(2024, 3, 15, 0, 0, 60).IsValid());
    EXPECT_FALSE(DateTime(2024, 3, 15, 0, 0, 0, 1000).IsValid());
    EXPECT_FALSE(DateTime(2024, 3, 15, 0, 0, 0, -1).IsValid());
}

TEST(DateOrder, ComparesYearMonthDayOnly) {
    Date a(2026, 12, 17);
    Date b(2026, 12, 17);
    // The reserved field may differ between equal dates, so it must stay out of the comparison.
    b.m_reserved = 5;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(Date(2026, 11, 30) < Date(2026, 12, 1));
    EXPECT_TRUE(Date(2025, 12, 31) < Date(2026, 1, 1));
    EXPECT_FALSE(Date(2026, 12, 2) < Date(2026, 12, 1));
    // Out-of-range fields do not alias a real date (2027-01-101 is not 2027-02-01).
    EXPECT_TRUE(Date(2027, 1, 101) < Date(2027, 2, 1));
    EXPECT_TRUE(Date(2027, 1, 101) != Date(2027, 2, 1));
    // The fields have to be compared one after another, year first. Merged into year * 100 +
    // month, month 200 would give 202800 and sort after 2027.
    EXPECT_TRUE(Date(2026, 200, 1) < Date(2027, 1, 1));
}

TEST(ExpirationTime, OneDayEitherWayIsOne365th) {
    const CExpirationTimeCalculator& calc = gExpirationTimeCalculator;
    const DateTime earlier(2024, 3, 15, 16, 0, 0);
    // The extra 500 milliseconds must not show: the result is 86400 seconds over a year of 365
    // days.
    const DateTime later(2024, 3, 16, 16, 0, 0, 500);
    double years = 0;
    EXPECT_EQ(calc.LookupOrCalculateWeightedTime(years, earlier, later), 0);
    EXPECT_DOUBLE_EQ(years, 1.0 / 365);
    // With the moments swapped the result is negative, and the call still returns 0 for success.
    EXPECT_EQ(calc.LookupOrCalculateCalendarTime(years, later, earlier), 0);
    EXPECT_DOUBLE_EQ(years, -1.0 / 365);
    // Both work on copies: the caller's caches stay empty.
    EXPECT_EQ(earlier.m_unixTime, 0.0);
    EXPECT_EQ(later.m_unixTime, 0.0);
}

class DayTypeCountTest : public ::testing::Test {
protected:
    // The four weights are equal, so all kinds of day weigh the same and the tests depend on the
    // counts alone. GoogleTest makes a new fixture for each test, which keeps the tables at one
    // copy of the built-in rows.
    void SetUp() override {
        calc = std::make_unique<CExpirationTimeCalculator>();
        SetupHolidaysAndWeights(*calc, 1.0, 1.0, 1.0, 1.0);
    }
    ScopedTimeZone zone{"America/New_York"};
    std::unique_ptr<CExpirationTimeCalculator> calc;
};

TEST_F(DayTypeCountTest, FridayHalfDayThroughWeekendInPlainMode) {
    DayTypeCount out;
    ASSERT_EQ(calc->CountDayTypesBetweenDates(false, out, DateTime(2012, 11, 23, 12, 0, 0), DateTime(2012, 11, 26, 12, 0, 0)),
              0);
    // Noon on Friday to noon on Monday is three days: half of the half day, the whole weekend and
    // half of Monday. Each part is booked under the kind of the day it falls on.
    EXPECT_DOUBLE_EQ(out.m_halfDays, 0.5);
    EXPECT_DOUBLE_EQ(out.m_weekendDays, 2.0);
    EXPECT_DOUBLE_EQ(out.m_tradingDays, 0.5);
    EXPECT_DOUBLE_EQ(out.m_holidays, 0.0);
}

TEST_F(DayTypeCountTest, Year2012TotalsInBothModes) {
    for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        DayTypeCount out;
        // The end is midnight of 2013-01-01, which adds nothing, so the counts add up to the 366
        // days of 2012: 251 + 105 + 9 + 1. Whole days count 1 in both modes, so the modes agree.
        ASSERT_EQ(calc->CountDayTypesBetweenDates(weighted, out, DateTime(2012, 1, 1), DateTime(2013, 1, 1)), 0);
        EXPECT_NEAR(out.m_tradingDays, 251, 1e-9);
        EXPECT_NEAR(out.m_weekendDays, 105, 1e-9);
        EXPECT_NEAR(out.m_holidays, 9, 1e-9);
        EXPECT_NEAR(out.m_halfDays, 1, 1e-9);
    }
    // With equal weights, 366 days have to weigh 365, which leaves 365/366 for each kind.
    EXPECT_DOUBLE_EQ(calc->TradingDayWeight(), 365.0 / 366);
    EXPECT_DOUBLE_EQ(calc->WeekendDayWeight(), 365.0 / 366);
    EXPECT_DOUBLE_EQ(calc->HolidayWeight(), 365.0 / 366);
    EXPECT_DOUBLE_EQ(calc->HalfDayWeight(), 365.0 / 366);
}

TEST_F(DayTypeCountTest, WeightedPartsOfOneDayUseHalfHourWeights) {
    // 09:30 to 16:00 on a Monday: the half-hours 19..31 carry 28 of the day's 47.
    DayTypeCount out;
    ASSERT_EQ(calc->CountDayTypesBetweenDates(true, out, DateTime(2012, 3, 5, 9, 30, 0), DateTime(2012, 3, 5, 16, 0, 0)), 0);
    EXPECT_NEAR(out.m_tradingDays, 28.0 / 47, 1e-12);
    // From 09:45 the rest of that half-hour counts half its weight; to 10:15 adds nothing of 10:00-10:29.
    ASSERT_EQ(calc->CountDayTypesBetweenDates(true, out, DateTime(2012, 3, 5, 9, 45, 0), DateTime(2012, 3, 6, 10, 15, 0)), 0);
    // The start is prorated within its half-hour, while the half-hour in which the end falls is
    // dropped. After 16:00 the weights are 0, so the first day gives 1.375 + 25.25 = 26.625.
    const double firstDay = 0.5 * 2.75 + (28 - 2.75);
    // 6 + 13 + 2.75 = 21.75, for a total of 48.375 / 47, or about 1.029 days. Nothing of the 28/47
    // from the call above is left in it, as each call starts its sums afresh.
    const double lastDay = 4 * 1.5 + 13 * 1.0 + 2.75;  // half-hours 0..19
    EXPECT_NEAR(out.m_tradingDays, (firstDay + lastDay) / 47, 1e-12);
}

TEST_F(DayTypeCountTest, ValidationAndSpanLimits) {
    struct Case {
        const char* name;
        DateTime from, to;
        int result;
    };
    // This check is looser than IsValid: the day is held against the month's longest length,
    // whatever the year, so February 29 of 2023 passes here. Years outside 1900 to 2099 fail, as
    // does an end before its start, even by a millisecond.
    const Case cases[] = {
        {"February 29 of a common year passes", DateTime(2023, 2, 29), DateTime(2023, 3, 5), 0},
        {"February 29 of 2100 fails by year", DateTime(2099, 12, 1), DateTime(2100, 2, 29), -1},
        {"2100-01-01 fails", DateTime(2099, 12, 1), DateTime(2100, 1, 1), -1},
        {"1899 fails", DateTime(1899, 12, 31), DateTime(1900, 1, 2), -1},
        {"April 31 fails", DateTime(2024, 4, 31), DateTime(2024, 5, 2), -1},
        {"month 13 fails", DateTime(2024, 1, 1), DateTime(2024, 13, 1), -1},
        {"hour 24 fails", DateTime(2024, 1, 1, 24, 0, 0), DateTime(2024, 1, 2), -1},
        {"minute 60 fails", DateTime(2024, 1, 1, 0, 60, 0), DateTime(2024, 1, 2), -1},
        {"millisecond 1000 fails", DateTime(2024, 1, 1), DateTime(2024, 1, 2, 0, 0, 0, 1000), -1},
        {"reversed days", DateTime(2024, 3, 16), DateTime(2024, 3, 15), -1},
        {"reversed by a millisecond", DateTime(2024, 3, 15, 12, 0, 0, 500), DateTime(2024, 3, 15, 12, 0, 0, 499), -1},
        {"equal moments", DateTime(2024, 3, 15, 12, 0, 0, 500), DateTime(2024, 3, 15, 12, 0, 0, 500), 0},
        {"5000 days including both ends", DateTime(2000, 1, 1), DateTime(2013, 9, 8), 0},
        {"5001 days", DateTime(2000, 1, 1), DateTime(2013, 9, 9), -1},
    };
    for (const Case& c : cases) {
        DayTypeCount out;
        // A value left over from before must not survive into the sums; the 5001-day case would
        // then show 5099.
        out.m_tradingDays = 99;
        EXPECT_EQ(calc->CountDayTypesBetweenDates(false, out, c.from, c.to), c.result) << c.name;
        // Of the failing cases only the 5001-day span has two valid dates and a start in 2000. It
        // fails during the walk, after sums have been stored, so a caller must look at the result
        // before using the counts.
        if (c.result == -1 && c.from.IsValid() && c.to.IsValid() && c.from.m_year == 2000) {
            // The sums keep the 5000 days walked.
            EXPECT_DOUBLE_EQ(out.m_tradingDays + out.m_weekendDays + out.m_holidays + out.m_halfDays, 5000) << c.name;
        }
    }
}

TEST_F(DayTypeCountTest, WeekendHolidayRowsDoNotStopLaterMatches) {
    struct Case {
        DateTime from, to;
        double holidays;
    };
    // A table row that falls on a Saturday or Sunday counts as a weekend day, not as a holiday.
    // The search has to step over such a row, or the rows behind it would never match.
    const Case cases[] = {
        // 07-04 is a Sunday; 07-05 and 09-06 are still holidays.
        {DateTime(2021, 7, 1), DateTime(2021, 9, 30), 2},
        // 12-25 and 01-01 are Saturdays between the holidays 12-24, 12-31 and 01-17.
        {DateTime(2021, 12, 20), DateTime(2022, 1, 20), 3},
        // Starting on the weekend row itself.
        {DateTime(2021, 7, 4), DateTime(2021, 7, 6), 1},
    };
    for (const Case& c : cases) {
        DayTypeCount out;
        ASSERT_EQ(calc->CountDayTypesBetweenDates(false, out, c.from, c.to), 0);
        EXPECT_DOUBLE_EQ(out.m_holidays, c.holidays) << c.from.m_year << "-" << int(c.from.m_month);
    }
}

TEST(ExpirationTimeCalculator, ConstructionUsesDefaultIntradayWeightsAndEmptyTables) {
    auto calc = std::make_unique<CExpirationTimeCalculator>();
    struct Range {
        int first, last;
        double weight;
    };
    // Slot i covers the half-hour from i * 30 minutes after midnight, so 19 is 09:30 and 31 ends
    // at 16:00. The ranges together cover all 48 slots.
    const Range ranges[] = {{0, 1, 0},     {2, 5, 1.5},    {6, 18, 1.0},   {19, 19, 2.75}, {20, 20, 2.5},
                            {21, 21, 2.25}, {22, 22, 2.0},  {23, 27, 1.75}, {28, 28, 2.0},  {29, 29, 2.25},
                            {30, 30, 2.5},  {31, 31, 3.0},  {32, 47, 0}};
    for (const Range& r : ranges)
        for (int i = r.first; i <= r.last; ++i)
            EXPECT_EQ(calc->IntradayWeight(i), r.weight) << "half-hour " << i;
    double sum = 0;
    for (int i = 0; i < CExpirationTimeCalculator::kIntradaySlots; ++i)
        sum += calc->IntradayWeight(i);
    EXPECT_DOUBLE_EQ(sum, 47.0);
    // The scale brings the average half-hour weight to 1: the 47 units are stretched over 48
    // slots.
    EXPECT_DOUBLE_EQ(calc->IntradayScale(), 48.0 / 47);
    EXPECT_EQ(calc->HolidayCount(), 0);
    EXPECT_EQ(calc->HalfDayCount(), 0);
    // 2012 without tables: 261 trading and 105 weekend days under (1.0, 0.5, 0.5, 0.75).
    const double k = 365.0 / (261 + 0.5 * 105);
    // k is 365 / 313.5, about 1.164, so that 261 trading days and 105 weekend days at half weight
    // make up 365. The half-day weight gets the same factor, though no half day was counted.
    EXPECT_NEAR(calc->TradingDayWeight(), k, 1e-12);
    EXPECT_NEAR(calc->WeekendDayWeight(), 0.5 * k, 1e-12);
    EXPECT_NEAR(calc->HalfDayWeight(), 0.75 * k, 1e-12);
}

TEST(ExpirationTimeCalculator, RepeatedSetupOverflowsTheTables) {
    auto calc = std::make_unique<CExpirationTimeCalculator>();
    // Both tables report with the same words; only the number at the end, the table's capacity,
    // tells which one is full.
    const std::string holidayFull = "ERROR, TOO MANY HOLIDAYS LOADING, OPERATION FAILED.  Holiday #: 1024\n";
    const std::string halfDayFull = "ERROR, TOO MANY HOLIDAYS LOADING, OPERATION FAILED.  Holiday #: 512\n";
    for (int call = 1; call <= 15; ++call) {
        Logging::Capture cap;
        SetupHolidaysAndWeights(*calc, 1.0, 1.0, 1.0, 1.0);
        int holidayMessages = 0, halfDayMessages = 0, other = 0;
        for (const std::string& e : cap.entries()) {
            if (e == holidayFull)
                ++holidayMessages;
            else if (e == halfDayFull)
                ++halfDayMessages;
            else
                ++other;
        }
        // A call offers 298 rows. Three calls fill 894, so the fourth finds room for 130 and
        // reports the other 168; after that all 298 are refused, one message each.
        const int expectedHoliday = call < 4 ? 0 : (call == 4 ? 168 : 298);
        EXPECT_EQ(holidayMessages, expectedHoliday) << "call " << call;
        // 36 rows a call make 504 after 14 calls. The fifteenth has room for 8 and reports 28.
        EXPECT_EQ(halfDayMessages, call == 15 ? 28 : 0) << "call " << call;
        EXPECT_EQ(other, 0);
    }
    EXPECT_EQ(calc->HolidayCount(), 1024);
    EXPECT_EQ(calc->HalfDayCount(), 512);
    // The rows appended last are the built-in list again, in order.
    EXPECT_EQ(calc->Holiday(894).m_year, 2000);
    EXPECT_EQ(calc->Holiday(894).m_month, 1);
    EXPECT_EQ(calc->Holiday(894).m_day, 17);
    // Row 511 is the eighth and last half day that the fifteenth call could store, index 7 of the
    // built-in list.
    EXPECT_EQ(calc->HalfDay(511).m_year, 2002);
    EXPECT_EQ(calc->HalfDay(511).m_month, 11);
    EXPECT_EQ(calc->HalfDay(511).m_day, 29);
}

TEST(ExpirationTimeCalculator, BuiltInTablesByYearInDateOrder) {
    auto calc = std::make_unique<CExpirationTimeCalculator>();
    SetupHolidaysAndWeights(*calc, 1.0, 1.0, 1.0, 1.0);
    ASSERT_EQ(calc->HolidayCount(), 298);
    ASSERT_EQ(calc->HalfDayCount(), 36);
    // Rows per year from 2000 on, as listed for the exchange.
    const int holidaysPerYear[] = {8, 13, 9, 9, 10, 8, 9, 10, 9, 9, 9, 8, 9, 9, 9, 9,
                                   9, 9, 9, 9, 9, 11, 10, 10, 9, 9, 10, 11, 9, 9, 9, 9};
    const int halfDaysPerYear[] = {2, 3, 4, 4, 1, 1, 2, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Table {
        const char* name;
        int rows;
        // A pointer to the accessor lets one loop check both tables.
        const CExpirationTimeCalculator::TableDate& (CExpirationTimeCalculator::*row)(int) const;
        const int* perYear;
        int years;
    };
    const Table tables[] = {
        {"holidays", 298, &CExpirationTimeCalculator::Holiday, holidaysPerYear, 32},
        {"half days", 36, &CExpirationTimeCalculator::HalfDay, halfDaysPerYear, 21},
    };
    std::vector<int> weekendRows;
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        std::vector<int> counted(t.years, 0);
        int previous = 0;
        for (int i = 0; i < t.rows; ++i) {
            const auto& r = ((*calc).*t.row)(i);
            const int key = r.m_year * 10000 + r.m_month * 100 + r.m_day;
            ASSERT_TRUE(DateTime::IsValidDate(r.m_year, r.m_month, r.m_day)) << key;
            // Strictly rising keys prove both the date order and that no date is listed twice.
            ASSERT_GT(key, previous) << "row " << i;
            previous = key;
            // These two bounds also protect the index into counted below.
            ASSERT_GE(r.m_year, 2000);
            ASSERT_LT(r.m_year, 2000 + t.years);
            ++counted[r.m_year - 2000];
            const int weekday = boost::gregorian::date(r.m_year, r.m_month, r.m_day).day_of_week().as_number();
            // Comparing the array pointers picks out the holiday table; half days on a weekend are
            // not collected. Boost numbers Sunday 0 and Saturday 6.
            if (t.perYear == holidaysPerYear && (weekday == 0 || weekday == 6))
                weekendRows.push_back(key);
        }
        for (int y = 0; y < t.years; ++y)
            EXPECT_EQ(counted[y], t.perYear[y]) << 2000 + y;
    }
    // These weekend rows are kept in the table on purpose of the data itself, and they are the
    // rows that the day count has to step over.
    EXPECT_EQ(weekendRows, (std::vector<int>{20210704, 20211225, 20220101, 20221225, 20230101, 20260704, 20270704,
                                              20271225, 20280101}));
    EXPECT_EQ(calc->Holiday(0).m_day, 17);
    EXPECT_EQ(calc->Holiday(297).m_year, 2031);
    EXPECT_EQ(calc->HalfDay(35).m_year, 2020);
}
