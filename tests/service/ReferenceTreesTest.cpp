#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/service/OptionCalculatorRequests.h"
#include "tests/service/ReferenceTrees.h"

using namespace reftrees;

// The aid that checks the calculator's rows is itself held to published values and to the closed form.
TEST(ReferenceTrees, PublishedValuesAndConvergence) {
    const double T = 180 / 365.0;
    const double hullT = 5.0 / 12.0;  // Hull's American put: S = K = 50, r = 10 %, sigma = 40 %, 5 months
    const struct {
        const char* name;
        double value, expected, tolerance;
    } cases[] = {
        {"American put, 5 steps", americanTree('p', 50, 50, 0.10, 0.40, hullT, 5), 4.4885, 5e-5},
        {"American put, 100 steps", americanTree('p', 50, 50, 0.10, 0.40, hullT, 100), 4.278, 1e-3},
        {"no dividend: the plain tree",
         americanDividendTree('p', 50, 50, 0.10, 0.40, hullT, 100, {}, {}), americanTree('p', 50, 50, 0.10, 0.40, hullT, 100), 0},
        {"American call without dividends is the European one",
         americanTree('c', 100, 95, 0.05, 0.25, T, 1000), calctest::bsm('c', 100, 95, T, 0.05, 0.05, 0.25), 3e-3},
        {"lattice call at 1001 nodes", europeanLattice('c', 100, 95, T, 0.25, 0.05, 1001),
         calctest::bsm('c', 100, 95, T, 0.05, 0.05, 0.25), 3e-3},
        {"lattice put at 1001 nodes", europeanLattice('p', 100, 95, T, 0.25, 0.05, 1001),
         calctest::bsm('p', 100, 95, T, 0.05, 0.05, 0.25), 3e-3},
        {"two nodes: one step", europeanLattice('c', 100, 95, 0.5, 0.3, 0.05, 2),
         (std::exp(0.05 * 0.5) - std::exp(-0.3 * std::sqrt(0.5))) /
             (std::exp(0.3 * std::sqrt(0.5)) - std::exp(-0.3 * std::sqrt(0.5))) *
             (100 * std::exp(0.3 * std::sqrt(0.5)) - 95) * std::exp(-0.05 * 0.5),
         1e-12},
        // A call may be exercised just before a dividend at expiry: the dividend takes nothing from it.
        {"call, dividend at expiry", americanDividendTree('c', 100, 100, 0.05, 0.3, 0.5, 60, {0.5}, {3.0}),
         americanTree('c', 100, 100, 0.05, 0.3, 0.5, 60), 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.expected, c.value, c.tolerance) << c.name;
}
