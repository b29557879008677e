#pragma once
// Local calendar dates of the millisecond times that cross the protocol. Every conversion is
// defined: a time that is not a number, lies outside time_t, or whose year does not fit the
// library's 16-bit year is refused instead of wrapping.
#include <ctime>

#include "CalcsLibrary/base/mqnTypes.h"

namespace LocalDates {

// Seconds (ms / 1000 truncated toward zero) and the local broken-down time; false when the
// moment cannot be converted.
bool fromMilliseconds(double ms, std::time_t& seconds, std::tm& local);
bool fromMilliseconds(double ms, std::tm& local);

// The local calendar date of the broken-down time (month 1 to 12).
MqnSimpleDate toSimpleDate(const std::tm& local);

// Milliseconds of 16:15:00 local time on the date; false when it cannot be converted.
bool at1615(const MqnSimpleDate& date, double& ms);

}  // namespace LocalDates
