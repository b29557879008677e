#pragma once
// Keys and strikes come from the client as doubles; std::less leaves a NaN unordered, which
// breaks std::map and std::sort. This order puts every NaN after every number, all NaNs equal.
#include <cmath>

namespace models {
namespace RiskChart {

struct NanLastLess {
    bool operator()(double a, double b) const {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

// Equal under NanLastLess: equal numbers, or both NaN.
inline bool sameKey(double a, double b) { return !NanLastLess()(a, b) && !NanLastLess()(b, a); }

}  // namespace RiskChart
}  // namespace models
