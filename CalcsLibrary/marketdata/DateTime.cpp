/*
 * Turns broken-down dates into epoch seconds through Boost's Gregorian calendar, and checks dates
 * with plain integer rules, so that a caller can test a date before a conversion that may throw.
 */
#include "CalcsLibrary/marketdata/DateTime.h"

#include <boost/date_time/gregorian/gregorian.hpp>

double DateTime::GetUnixTime() {
    // Midnight of 1970-01-01 gives 0, which reads as an empty cache, so that instant is worked out
    // again on each call with the same result.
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
    if (month < 1 || month > 12)
        return 0;
    // 1900 fails here and gets 28 days; 2000 passes by the 400 rule.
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
