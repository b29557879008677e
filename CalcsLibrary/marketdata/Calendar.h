#pragma once
// Market calendar: one packed day per calendar date, with weekday and occurrence in the month.
#include <cstdint>

#include "CalcsLibrary/base/Containers.h"

// Bits 0-3: low four bits of the year offset from the start year; 4-7: month; 8-12: day;
// 13-15: weekday (0 Sunday); 16-23: occurrence of the weekday in its month from 0;
// 24-31: the higher bits of the year offset, so the table reaches past sixteen years.
struct CalendarDate {
    uint32_t m_bits = 0;

    static CalendarDate Make(int yearOffset, int month, int day, int weekday, int occurrence) {
        CalendarDate d;
        d.m_bits = (static_cast<uint32_t>(yearOffset) & 0xFu) | ((static_cast<uint32_t>(month) & 0xFu) << 4) |
                   ((static_cast<uint32_t>(day) & 0x1Fu) << 8) | ((static_cast<uint32_t>(weekday) & 0x7u) << 13) |
                   ((static_cast<uint32_t>(occurrence) & 0xFFu) << 16) |
                   (((static_cast<uint32_t>(yearOffset) >> 4) & 0xFFu) << 24);
        return d;
    }
    int YearOffset() const { return static_cast<int>((m_bits & 0xFu) | ((m_bits >> 24) << 4)); }
    int Month() const { return static_cast<int>((m_bits >> 4) & 0xFu); }
    int Day() const { return static_cast<int>((m_bits >> 8) & 0x1Fu); }
    int Weekday() const { return static_cast<int>((m_bits >> 13) & 0x7u); }
    int Occurrence() const { return static_cast<int>((m_bits >> 16) & 0xFFu); }
};

static_assert(sizeof(CalendarDate) == 4, "one packed 32-bit word per day");

class CCalendar {
public:
    static constexpr int kStartYear = 2010;
    static constexpr int kEndYear = 2099;  // last year held

    CCalendar() : m_startYear(kStartYear), m_days(512) {}

    // Fills the empty table from January 1 of the start year up to, not including, end's year offset.
    void Resize(CalendarDate end);

    // Index of the day in the table, or -1.
    int Find(int year, int month, int day) const;
    // 0 standard, 1 weekly, 2 quarterly, 3 other or not found.
    int GetExpiryCycle(int year, int month, int day) const;

    // Copies the day at index; false when the index is outside the table.
    bool GetDay(int index, CalendarDate& out) const;
    int DayCount() const { return static_cast<int>(m_days.Count()); }
    int StartYear() const { return m_startYear; }

private:
    int Key(const CalendarDate& d) const { return (m_startYear + d.YearOffset()) * 10000 + d.Month() * 100 + d.Day(); }

    int m_startYear;
    CAllocator<CalendarDate> m_days;
};

// Filled at library load with 2010-01-01 to 2099-12-31; read-only afterwards.
extern CCalendar gCalendar;
