#pragma once
// Stand-ins for the library's pricing exports that charge every call the weight the work bounds
// give it (service/calc/WorkBound.h), and can be made slower than that weight. Thread-safe: the
// risk charts call from two threads. Every option is live, half a year from expiry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "service/calc/WorkBound.h"
#include "tests/service/FakeCalcDll.h"

namespace costfakes {

struct Meter {
    std::atomic<std::uint64_t> charged{0};  // nanoseconds of weight
    std::atomic<std::uint64_t> calls{0};
    std::atomic<int> sleepMicros{0};  // every call takes at least this long

    void reset() {
        charged = 0;
        calls = 0;
        sleepMicros = 0;
    }
};

inline Meter& meter() {
    static Meter m;
    return m;
}

inline void charge(work::Nanos ns) {
    meter().charged += ns;
    ++meter().calls;
    if (const int micros = meter().sleepMicros.load()) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

inline double theo(int model, bool, int, char right, const double& S, const double&, const double&, const double&,
                   const double&, const double&, const std::vector<double>&, const std::vector<double>&) {
    charge(work::callCost(model, right).value);
    return 0.01 * S;
}

inline void greeks(char, int, char right, const double&, const double&, const double&, const double&, const double&,
                   const double&, int model, const std::vector<double>&, const std::vector<double>&, double& vega,
                   double& theta, double& rho, double& delta, double& gamma) {
    charge(work::callCost(model, right).greeks);
    vega = 1, theta = -1, rho = 1, delta = 50, gamma = 1;
}

// A volatility that grows with the strike, so that a skew has distinct points.
inline int iv(double& volatility, char right, const std::vector<double>&, const std::vector<double>&, double,
              double X, double, double, double, double, int model, double, int, bool) {
    charge(work::solveCost(model, right));
    volatility = 0.2 + X * 1e-4;
    return 0;
}

inline double years(long long, const double&) {
    charge(work::kYearsCost);
    return 0.5;
}

inline void inputs(long long, float&, double&, double&, bool&, double&, double&, double&, double&, int&,
                   double& mid) {
    charge(work::kMidPriceCost);
    mid = 1.0;
}

// A fresh meter and the stand-ins bound.
inline void bind() {
    meter().reset();
    FakeCalcDll::CalcTheoPrice(theo);
    FakeCalcDll::CalcGreeks(greeks);
    FakeCalcDll::GlobalCalcIV(iv);
    FakeCalcDll::CalcWeightedTimeToExpiration(years);
    FakeCalcDll::GetOptionInputs(inputs);
}

}  // namespace costfakes
