/*
 * Converts between protocol milliseconds and the library's calendar dates in the system's local
 * time zone. Results are written only after the checks pass, so a refused conversion leaves the
 * caller's variables untouched.
 */
#include "service/calc/LocalDates.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace LocalDates {

namespace {
// Far inside time_t on every 64-bit platform, and far beyond any year the library can hold.
constexpr double kMaxSeconds = 1.0e15;
}  // namespace

bool fromMilliseconds(double ms, std::time_t& seconds, std::tm& local) {
    if (!std::isfinite(ms)) return false;
    const double whole = std::trunc(ms / 1000.0);
    // Must precede the cast: converting a double that time_t cannot hold is undefined.
    if (whole < -kMaxSeconds || whole > kMaxSeconds) return false;
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm out{};
    if (!localtime_r(&t, &out)) return false;
    const long year = static_cast<long>(out.tm_year) + 1900;
    // Keeps toSimpleDate's narrowing lossless: 65535 passes, 65536 is refused.
    if (year < 0 || year > std::numeric_limits<std::uint16_t>::max()) return false;
    seconds = t;
    local = out;
    return true;
}

bool fromMilliseconds(double ms, std::tm& local) {
    std::time_t seconds = 0;
    return fromMilliseconds(ms, seconds, local);
}

MqnSimpleDate toSimpleDate(const std::tm& local) {
    MqnSimpleDate d{};
    // Unchecked here; a year outside 0 to 65535 would wrap. tm_year 124 gives 2024.
    d.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    d.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    d.day = static_cast<std::uint8_t>(local.tm_mday);
    return d;
}

bool at1615(const MqnSimpleDate& date, double& ms) {
    std::tm t{};
    t.tm_year = static_cast<int>(date.year) - 1900;
    t.tm_mon = static_cast<int>(date.month) - 1;
    t.tm_mday = date.day;
    t.tm_hour = 16;
    t.tm_min = 15;
    t.tm_sec = 0;
    t.tm_isdst = -1;  // daylight saving as the system decides
    // mktime normalises out-of-range fields, so 30 February yields a time in early March, not a
    // failure.
    const std::time_t seconds = std::mktime(&t);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    ms = static_cast<double>(seconds) * 1000.0;
    return true;
}

}  // namespace LocalDates
