#pragma once
#include <cmath>

namespace models {

// Strict weak order over numbers sent by the client (expiry keys, strikes): ascending, with
// every NaN equal to every other NaN and after all numbers. Plain < is no strict weak order once
// a NaN appears, which std::sort and std::map do not survive.
struct KeyLess {
    template <class T>
    bool operator()(T a, T b) const noexcept {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

}  // namespace models
