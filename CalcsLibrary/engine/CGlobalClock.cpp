/*
 * Keeps one shared tape time behind a mutex, with date and time of day set by separate calls and
 * readers handed a copy. Changing either half zeroes the cached seconds value, so that it cannot
 * outlive the fields it came from.
 */
#include "CalcsLibrary/engine/CGlobalClock.h"

#include <boost/thread/lock_guard.hpp>

DateTime CGlobalClock::s_tapeTime;
boost::mutex CGlobalClock::s_lock;

DateTime CGlobalClock::GetTapeTime() {
    boost::lock_guard<boost::mutex> lock(s_lock);
    return s_tapeTime;
}

void CGlobalClock::Reset() {
    boost::lock_guard<boost::mutex> lock(s_lock);
    s_tapeTime = DateTime();
}

void CGlobalClock::ResetToDate(int year, int month, int day) {
    boost::lock_guard<boost::mutex> lock(s_lock);
    s_tapeTime = DateTime(year, month, day);
}

void CGlobalClock::SetDate(int year, int month, int day) {
    boost::lock_guard<boost::mutex> lock(s_lock);
    s_tapeTime.m_year = static_cast<int16_t>(year);
    s_tapeTime.m_month = static_cast<uint8_t>(month);
    s_tapeTime.m_day = static_cast<uint8_t>(day);
    s_tapeTime.m_unixTime = 0.0;
}

// Splits the packed number by decimal places before taking the lock: 93015250 gives 9 hours, 30
// minutes, 15 seconds and 250 milliseconds. Only the hours can outgrow their byte, hence the
// clamp.
void CGlobalClock::SetTimeOfDay(std::uint32_t hhmmssmmm) {
    const std::uint32_t hours = hhmmssmmm / 10000000u;
    const std::uint32_t minutes = (hhmmssmmm % 10000000u) / 100000u;
    const std::uint32_t seconds = (hhmmssmmm % 100000u) / 1000u;
    const std::uint32_t milliseconds = hhmmssmmm % 1000u;
    boost::lock_guard<boost::mutex> lock(s_lock);
    s_tapeTime.m_hour = static_cast<uint8_t>(hours > 255u ? 255u : hours);
    s_tapeTime.m_minute = static_cast<uint8_t>(minutes);
    s_tapeTime.m_second = static_cast<uint8_t>(seconds);
    s_tapeTime.m_millisecond = static_cast<int16_t>(milliseconds);
    s_tapeTime.m_unixTime = 0.0;
}
