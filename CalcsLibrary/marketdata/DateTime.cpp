/*
 * Converts between calendar fields and seconds since 1970, and checks that fields form a possible
 * moment. GetUnixTime counts the fields as they stand, with no time zone applied, while
 * FromLocalSeconds breaks seconds down in the system's local zone.
 */
#include "CalcsLibrary/marketdata/DateTime.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

#include <boost/date_time/gregorian/gregorian.hpp>

// Caches its result, with 0 meaning not yet computed, so code that changes a field must zero
// m_unixTime before asking again. Milliseconds are not counted. January 2, 1970 at 16:00 gives
// 86400 + 57600 = 144000.
double DateTime::GetUnixTime() {
    if (m_unixTime != 0.0)
        return m_unixTime;
    static const boost::gregorian::date epoch(1970, 1, 1);
    // Throws for a date outside the library's range or an impossible month or day.
    const boost::gregorian::date date(m_year, m_month, m_day);
    const long long days = (date - epoch).days();
    const long long seconds = days * 86400LL + m_hour * 3600LL + m_minute * 60LL + m_second;
    m_unixTime = static_cast<double>(seconds);
    return m_unixTime;
}

int DateTime::DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Zero days makes IsValidDate reject every day of such a month.
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return kDays[month - 1];
}

bool DateTime::IsValidDate(int year, int month, int day) {
    if (year < 1400 || year > 9999)
        return false;
    return day >= 1 && day <= DaysInMonth(year, month);
}

bool DateTime::IsValid() const {
    return IsValidDate(m_year, m_month, m_day) && m_hour <= 23 && m_minute <= 59 && m_second <= 59 &&
           m_millisecond >= 0 && m_millisecond <= 999;
}

bool DateTime::FromLocalSeconds(double seconds, DateTime& out) {
    // time_t is 64-bit; a double at or beyond 2^63 in magnitude does not convert.
    constexpr double kLimit = 9.2e18;
    if (!std::isfinite(seconds) || seconds <= -kLimit || seconds >= kLimit)
        return false;
    // Drops the fraction toward zero: 1.9 becomes 1.
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return false;
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < std::numeric_limits<std::int16_t>::min() || year > std::numeric_limits<std::int16_t>::max())
        return false;
    out = DateTime(static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, 0);
    // By now out has been written, even when a year outside 1400 to 9999 makes the result false.
    return out.IsValid();
}
