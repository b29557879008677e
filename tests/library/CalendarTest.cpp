/*
 * Checks the shared calendar table, gCalendar, which holds one packed entry per day from
 * 2010-01-01 through 2099-12-31. Find turns a date into an index, GetDay turns an index back into
 * a packed day, and GetExpiryCycle classifies a date with a code from 0 to 3. A walk over the
 * whole table compares it with Boost's calendar, and hand-picked dates cover impossible input and
 * the expiry rules. One test fills a calendar of its own, so that the table's end falls on a
 * chosen day.
 */
#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian.hpp>

#include "CalcsLibrary/marketdata/Calendar.h"

TEST(Calendar, HoldsEveryDayFrom2010Through2099) {
    // 90 years, 22 of them leap years.
    ASSERT_EQ(gCalendar.DayCount(), 90 * 365 + 22);
    EXPECT_EQ(gCalendar.Find(2010, 1, 1), 0);
    EXPECT_EQ(gCalendar.Find(2099, 12, 31), gCalendar.DayCount() - 1);
    EXPECT_EQ(gCalendar.Find(2100, 1, 1), -1);
    EXPECT_EQ(gCalendar.Find(2009, 12, 31), -1);
    // A date outside the table gives 3, the same code as a day that belongs to no cycle, so
    // callers can't tell the two apart.
    EXPECT_EQ(gCalendar.GetExpiryCycle(2100, 1, 1), 3);

    CalendarDate first;
    ASSERT_TRUE(gCalendar.GetDay(0, first));
    // Weekdays count from Sunday as 0, so 5 is Friday. Occurrences count from 0: the 15th gives
    // (15 - 1) / 7 = 2, the third Friday.
    EXPECT_EQ(first.Weekday(), 5);
    EXPECT_EQ(first.Occurrence(), 0);
    CalendarDate third;
    ASSERT_TRUE(gCalendar.GetDay(gCalendar.Find(2010, 1, 15), third));
    EXPECT_EQ(third.Weekday(), 5);
    EXPECT_EQ(third.Occurrence(), 2);
    CalendarDate none;
    EXPECT_FALSE(gCalendar.GetDay(-1, none));
    EXPECT_FALSE(gCalendar.GetDay(gCalendar.DayCount(), none));
}

TEST(Calendar, PacksHighYearOffsetBitsAboveTheOccurrence) {
    CalendarDate last;
    ASSERT_TRUE(gCalendar.GetDay(gCalendar.DayCount() - 1, last));
    // 2099-12-31: offset 89 (low bits 9, high bits 5), a Thursday, its fifth.
    const uint32_t expected = 9u | (12u << 4) | (31u << 8) | (4u << 13) | (4u << 16) | (5u << 24);
    EXPECT_EQ(last.m_bits, expected);
    EXPECT_EQ(last.YearOffset(), 89);
    CalendarDate y2025;
    ASSERT_TRUE(gCalendar.GetDay(gCalendar.Find(2025, 6, 1), y2025));
    // Offset 15 still fits the low four bits; from 16 on (2026) the bits at 24 are needed as well.
    EXPECT_EQ(y2025.m_bits >> 24, 0u);
    EXPECT_EQ(y2025.YearOffset(), 15);
}

TEST(Calendar, EveryDayIsFoundAtItsOwnIndexWithTheRealWeekday) {
    const int count = gCalendar.DayCount();
    boost::gregorian::date expected(2010, 1, 1);
    // The Boost date advances in step with the index, so a missing, repeated or misplaced day
    // fails at the first index where the two differ.
    for (int i = 0; i < count; ++i, expected += boost::gregorian::days(1)) {
        CalendarDate d;
        ASSERT_TRUE(gCalendar.GetDay(i, d));
        const int year = gCalendar.StartYear() + d.YearOffset();
        ASSERT_EQ(year, expected.year());
        ASSERT_EQ(d.Month(), expected.month());
        ASSERT_EQ(d.Day(), expected.day());
        ASSERT_EQ(d.Weekday(), expected.day_of_week().as_number()) << expected;
        ASSERT_EQ(d.Occurrence(), (d.Day() - 1) / 7) << expected;
        ASSERT_EQ(gCalendar.Find(year, d.Month(), d.Day()), i) << expected;
    }
}

TEST(Calendar, ImpossibleDatesAreNotFound) {
    EXPECT_GE(gCalendar.Find(2012, 2, 29), 0);
    EXPECT_EQ(gCalendar.Find(2011, 2, 29), -1);
    EXPECT_EQ(gCalendar.GetExpiryCycle(2011, 2, 29), 3);
    EXPECT_EQ(gCalendar.Find(2024, 4, 31), -1);
    EXPECT_EQ(gCalendar.Find(2024, 13, 1), -1);
    EXPECT_EQ(gCalendar.Find(2024, 0, 0), -1);
    // Fields out of range whose key equals a real day's.
    EXPECT_EQ(gCalendar.Find(2026, 0, 131), -1);
    // As year * 10000 + month * 100 + day this is 20260201, the key of February 1; the line below
    // gives 20261201 in the same way. The fields must be range-checked before a key is trusted.
    EXPECT_EQ(gCalendar.Find(2026, 1, 101), -1);
    EXPECT_EQ(gCalendar.Find(2025, 112, 1), -1);
    EXPECT_EQ(gCalendar.GetExpiryCycle(2026, 0, 330), 3);  // 2026-03-30 would give 2
    // This year times 10000 doesn't fit in an int, so it has to be refused before any such product
    // is formed.
    EXPECT_EQ(gCalendar.Find(2147483647, 12, 31), -1);
}

TEST(Calendar, ExpiryCycles) {
    struct Case {
        int year, month, day;
        int cycle;
        const char* why;
    };
    // A Wednesday or Saturday is judged by the Friday of its week. Next to the third Friday it
    // gives 0; in a quarter month it gives 2 when that Friday is at most three days from the
    // month's end. So 2030-09-28 gives 2 (Friday the 27th, end the 30th), while 2026-03-28 gives 3
    // (Friday the 27th, end the 31st). A Friday other than the third gives 1, even in those last
    // days.
    const Case cases[] = {
        {2014, 1, 18, 0, "Saturday after the third Friday"},
        {2014, 1, 17, 3, "the third Friday itself"},
        {2014, 1, 24, 1, "another Friday"},
        {2014, 1, 15, 0, "Wednesday before the third Friday"},
        {2014, 12, 30, 2, "Tuesday in a quarter month's last days"},
        {2014, 12, 31, 3, "Wednesday whose Friday is 2015-01-02"},
        {2014, 3, 27, 3, "Thursday four days before the end"},
        {2014, 3, 28, 1, "fourth Friday"},
        {2014, 3, 31, 2, "Monday at the quarter end"},
        {2026, 1, 14, 0, "Wednesday before the third Friday"},
        {2026, 1, 16, 3, "the third Friday itself"},
        {2026, 1, 17, 0, "Saturday after the third Friday"},
        {2026, 1, 23, 1, "another Friday"},
        {2026, 3, 20, 3, "March's third Friday is far from the end"},
        {2026, 3, 27, 1, "fourth Friday"},
        {2026, 3, 28, 3, "Saturday whose Friday is four days from the end"},
        {2026, 3, 30, 2, "Monday at the quarter end"},
        {2026, 6, 29, 2, "Monday at the quarter end"},
        {2030, 5, 15, 0, "Wednesday before the third Friday"},
        {2030, 9, 21, 0, "Saturday after the third Friday"},
        {2030, 9, 25, 2, "Wednesday whose Friday is in the quarter's last days"},
        {2030, 9, 27, 1, "a Friday in the quarter's last days is still weekly"},
        {2030, 9, 28, 2, "Saturday whose Friday is in the quarter's last days"},
        {2030, 12, 28, 3, "Saturday whose Friday is four days from the end"},
        {2030, 12, 31, 2, "Tuesday at the year end"},
        {2099, 12, 30, 3, "Wednesday whose Friday is past the table"},
        {2099, 12, 31, 2, "last day of the table"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gCalendar.GetExpiryCycle(c.year, c.month, c.day), c.cycle)
            << c.year << "-" << c.month << "-" << c.day << ": " << c.why;
}

TEST(Calendar, NeighboursPastTheTableEndCountAsNotFound) {
    // Before Resize the table is empty, and lookups must answer "not found" rather than read an
    // entry.
    CCalendar calendar;
    EXPECT_EQ(calendar.Find(2010, 1, 1), -1);
    EXPECT_EQ(calendar.GetExpiryCycle(2010, 1, 1), 3);
    // Filled through 2014 only: Wednesday 2014-12-31 is the last day.
    calendar.Resize(CalendarDate::Make(5, 0, 0, 0, 0));
    // The year offset 5 is an exclusive end: 2010 through 2014 are filled, with 2012 the one leap
    // year.
    ASSERT_EQ(calendar.DayCount(), 5 * 365 + 1);
    EXPECT_EQ(calendar.Find(2014, 12, 31), calendar.DayCount() - 1);
    // Its Friday, 2015-01-02, lies past the end, so no cycle is found. The Tuesday below needs no
    // neighbour and still gets 2.
    EXPECT_EQ(calendar.GetExpiryCycle(2014, 12, 31), 3);
    EXPECT_EQ(calendar.GetExpiryCycle(2014, 12, 30), 2);
    EXPECT_EQ(calendar.Find(2015, 1, 2), -1);
}
