#pragma once
// Keys and strikes come from the client as doubles. Plain < is no strict weak order once a NaN
// appears, which std::sort, std::map and std::set do not survive; this order is ascending, with
// every NaN equal to every other NaN and after all numbers.
#include <cmath>

struct KeyLess {
    template <class T>
    bool operator()(T a, T b) const noexcept {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

// Equal under KeyLess: equal numbers, or both NaN.
inline bool sameKey(double a, double b) { return !KeyLess()(a, b) && !KeyLess()(b, a); }
