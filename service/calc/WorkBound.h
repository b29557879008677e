#pragma once
// Requests refused before their work: what they would cost is counted from the request first.
#include <cstdint>
#include <limits>
#include <stdexcept>

// A request that would cost too much or could not give a result. It is refused: logged with its
// reason, and no reply is sent.
class CalculationRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts taken from a request multiply and add up at the 64-bit limit instead of wrapping.
inline std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

inline std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
