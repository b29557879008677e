#pragma once
// The library's one notion of now: the date comes from the caller, the time of day from each
// market-data message. Every user takes a copy, so GetUnixTime fills the copy's cache only.
#include <cstdint>

#include <boost/thread/mutex.hpp>

#include "CalcsLibrary/marketdata/DateTime.h"

class CGlobalClock {
public:
    // Guarded by s_lock. Written on the control thread, copied by every revaluation.
    static DateTime s_tapeTime;
    // Leaf lock (taken last, nothing taken under it): held only to copy or write s_tapeTime.
    static boost::mutex s_lock;

    // A copy of s_tapeTime.
    static DateTime GetTapeTime();
    // Every field and the cached seconds value to 0 (clean-up, shut-down).
    static void Reset();
    // Reset, then the date (initialisation).
    static void ResetToDate(int year, int month, int day);
    // The date only; the time of day stays and the cached seconds value is cleared.
    static void SetDate(int year, int month, int day);
    // The time of day from HHMMSSmmm; the date stays and the cached seconds value is cleared.
    // An hour beyond 255 is kept as 255, so it stays invalid instead of wrapping into the day.
    static void SetTimeOfDay(std::uint32_t hhmmssmmm);
};
