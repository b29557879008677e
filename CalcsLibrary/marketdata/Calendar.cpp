#include "CalcsLibrary/marketdata/Calendar.h"

#include "CalcsLibrary/marketdata/DateTime.h"

CCalendar gCalendar;

namespace {
// The same source fills gCalendar right after constructing it, so no other object's order matters.
const bool s_calendarFilled = (gCalendar.Resize(CalendarDate::Make(CCalendar::kEndYear + 1 - CCalendar::kStartYear, 0,
                                                                  0, 0, 0)),
                               true);
}  // namespace

void CCalendar::Resize(CalendarDate end) {
    int weekday = 5;  // 2010-01-01 is a Friday
    const int endOffset = end.YearOffset();
    for (int offset = 0; offset < endOffset; ++offset) {
        const int year = m_startYear + offset;
        for (int month = 1; month <= 12; ++month) {
            int occurrences[7] = {0, 0, 0, 0, 0, 0, 0};
            const int days = DateTime::DaysInMonth(year, month);
            for (int day = 1; day <= days; ++day) {
                if (m_days.Push(CalendarDate::Make(offset, month, day, weekday, occurrences[weekday])) ==
                    CAllocator<CalendarDate>::kInvalidIndex)
                    return;  // out of memory: the table keeps the days it has, still without gaps
                ++occurrences[weekday];
                weekday = (weekday + 1) % 7;
            }
        }
    }
}

bool CCalendar::GetDay(int index, CalendarDate& out) const {
    if (index < 0)
        return false;
    return m_days.Get(static_cast<uint64_t>(index), out);
}

int CCalendar::Find(int year, int month, int day) const {
    // A month or day out of range would alias another day's key (month 0, day 131 is January 31).
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    const long long key = year * 10000LL + month * 100 + day;
    int low = 0;
    int high = DayCount();
    while (low < high) {
        const int probe = low + (high - low) / 2;
        CalendarDate d;
        if (!GetDay(probe, d))
            return -1;
        const long long probeKey = Key(d);
        if (probeKey == key)
            return probe;
        if (probeKey < key)
            low = (low == probe) ? probe + 1 : probe;
        else
            high = probe;
    }
    return -1;
}

int CCalendar::GetExpiryCycle(int year, int month, int day) const {
    const int index = Find(year, month, day);
    CalendarDate d;
    if (index < 0 || !GetDay(index, d))
        return 3;
    CalendarDate reached = d;
    switch (d.Weekday()) {
        case 3:  // Wednesday: the Friday two days on
            if (!GetDay(index + 2, reached))
                return 3;
            if (reached.Occurrence() == 2)
                return 0;
            break;
        case 5:  // Friday
            if (d.Occurrence() != 2)
                return 1;
            break;
        case 6:  // Saturday: the Friday before
            if (!GetDay(index - 1, reached))
                return 3;
            if (reached.Occurrence() == 2)
                return 0;
            break;
        default:
            break;
    }
    const int m = reached.Month();
    if (m == 3 || m == 6 || m == 9 || m == 12) {
        static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (kDays[m - 1] - reached.Day() < 4)
            return 2;
    }
    return 3;
}
