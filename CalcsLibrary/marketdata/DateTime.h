#pragma once
// The library's date value types.
#include <cstdint>

// A broken-down local date and time with a cached epoch value.
// Whoever changes a field must reset m_unixTime to 0; GetUnixTime trusts any non-zero cache.
struct DateTime {
    int16_t m_year = 0;
    uint8_t m_month = 0;   // 1-12
    uint8_t m_day = 0;     // 1-31
    uint8_t m_hour = 0;    // 0-23
    uint8_t m_minute = 0;
    uint8_t m_second = 0;
    int16_t m_millisecond = 0;  // 0-999
    double m_unixTime = 0.0;    // seconds since 1970-01-01 00:00:00; 0 = not computed yet

    DateTime() = default;
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0)
        : m_year(static_cast<int16_t>(year)),
          m_month(static_cast<uint8_t>(month)),
          m_day(static_cast<uint8_t>(day)),
          m_hour(static_cast<uint8_t>(hour)),
          m_minute(static_cast<uint8_t>(minute)),
          m_second(static_cast<uint8_t>(second)),
          m_millisecond(static_cast<int16_t>(millisecond)) {}

    // Seconds since 1970-01-01 00:00:00, the fields taken as UTC and the milliseconds ignored.
    // Throws the date library's exception (std::out_of_range) for a date it cannot represent;
    // callers that take dates from outside check IsValid first.
    double GetUnixTime();

    // True when GetUnixTime cannot throw: a real Gregorian date in 1400-9999 and a time of day
    // within 00:00:00.000-23:59:59.999.
    bool IsValid() const;

    // A real Gregorian date (leap years by the 4/100/400 rule) in the date library's years 1400-9999.
    static bool IsValidDate(int year, int month, int day);
    // Days of the month by the Gregorian rule; 0 for a month outside 1-12.
    static int DaysInMonth(int year, int month);
    // The local date and time of a seconds value since the epoch (milliseconds 0, cache empty);
    // false when the value has no local date-time that the fields and IsValid hold.
    static bool FromLocalSeconds(double seconds, DateTime& out);
};

// A calendar date; the last field is always 0 and takes no part in comparisons.
struct Date {
    int16_t m_year = 0;
    uint8_t m_month = 0;
    uint8_t m_day = 0;
    int32_t m_reserved = 0;

    Date() = default;
    Date(int year, int month, int day)
        : m_year(static_cast<int16_t>(year)), m_month(static_cast<uint8_t>(month)), m_day(static_cast<uint8_t>(day)) {}

    int Key() const { return m_year * 10000 + m_month * 100 + m_day; }
    // Field by field: a day or month out of range (from outside) must not alias another date.
    friend bool operator<(const Date& a, const Date& b) {
        if (a.m_year != b.m_year)
            return a.m_year < b.m_year;
        if (a.m_month != b.m_month)
            return a.m_month < b.m_month;
        return a.m_day < b.m_day;
    }
    friend bool operator>(const Date& a, const Date& b) { return b < a; }
    friend bool operator<=(const Date& a, const Date& b) { return !(b < a); }
    friend bool operator>=(const Date& a, const Date& b) { return !(a < b); }
    friend bool operator==(const Date& a, const Date& b) {
        return a.m_year == b.m_year && a.m_month == b.m_month && a.m_day == b.m_day;
    }
    friend bool operator!=(const Date& a, const Date& b) { return !(a == b); }
};
