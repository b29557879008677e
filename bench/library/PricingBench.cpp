// Per-call cost of the pricing formulas on fixed near-the-money inputs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BinomialLattice.h"
#include "CalcsLibrary/pricing/BinomialTree.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"

namespace {

// Shared by most benchmarks so their times compare; each takes its own copy, so a changed field
// stays local.
struct Inputs {
    double S = 100.0, X = 102.0, T = 0.4, r = 0.05, b = 0.02, v = 0.3;
};

void BM_BlackScholesValue(benchmark::State& state) {
    Inputs in;
    for (auto _ : state) {
        // Makes the compiler assume the inputs may have changed, so it can neither fold the
        // formula to a constant nor move it out of the loop.
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(CalcOptionPriceBlackScholes('c', in.S, in.X, in.T, in.r, in.b, in.v));
    }
}
BENCHMARK(BM_BlackScholesValue);

void BM_BlackScholesValueAndGreeks(benchmark::State& state) {
    Inputs in;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        const double value = CalcOptionPriceBlackScholes('c', in.S, in.X, in.T, in.r, in.b, in.v);
        // The shared terms are computed inside the loop on purpose: they are part of what a full
        // valuation costs.
        const double sqrtT = std::sqrt(in.T), vSqrtT = in.v * sqrtT, inv = 1.0 / vSqrtT;
        const double carry = std::exp((in.b - in.r) * in.T);
        double d1, d2;
        // The result code can be ignored because these fixed inputs pass the guards; d1 comes to
        // about 0.0327 and d2 to about -0.157.
        ComputeD1andD2ForGreeks(in.S, in.X, sqrtT, in.T, in.v, in.b, vSqrtT, inv, d1, d2);
        const double nd1 = NDprime(d1), Nd1 = CND(d1), Nd2 = CND(d2), Nm1 = CND(-d1), Nm2 = CND(-d2);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(delta('c', Nd1, carry));
        benchmark::DoNotOptimize(gamma(nd1, in.S, inv, carry));
        benchmark::DoNotOptimize(vega(in.S, sqrtT, nd1, carry));
        benchmark::DoNotOptimize(theta('c', in.S, in.X, 1.0 / sqrtT, in.T, in.r, in.b, in.v, carry, nd1, Nd1, Nd2, Nm1, Nm2));
        benchmark::DoNotOptimize(rho('c', in.X, in.T, in.r, Nd2, Nm2));
    }
}
BENCHMARK(BM_BlackScholesValueAndGreeks);

void BM_BjerkStens(benchmark::State& state) {
    Inputs in;
    // The argument picks the right: 0 times the call, 1 the put.
    const char right = state.range(0) ? 'p' : 'c';
    in.b = -0.02;  // a call worth exercising early
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(BjerkStens::BSAmericanApprox(right, in.S, in.X, in.T, in.r, in.b, in.v));
    }
}
BENCHMARK(BM_BjerkStens)->Arg(0)->Arg(1)->ArgName("put");

void BM_RollGeskeWhaley(benchmark::State& state) {
    Inputs in;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        // The last two arguments are a dividend of 2.0 and its time 0.25, which falls before
        // expiry at 0.4.
        benchmark::DoNotOptimize(CalcOptionPriceRollGeskeWhaley(in.S, in.X, in.r, in.v, in.T, 2.0, 0.25));
    }
}
BENCHMARK(BM_RollGeskeWhaley);

// Times the function that GlobalCalcIV uses for model 4, with one dividend inside the option's
// life; times go before amounts here.
void BM_Model4(benchmark::State& state) {
    Inputs in;
    const std::vector<double> times{0.25}, amounts{1.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(CalcOptionPriceMaxBjerkBlack('p', in.S, in.X, in.T, in.r, in.b, in.v, times, amounts));
    }
}
BENCHMARK(BM_Model4);

void BM_Tree(benchmark::State& state) {
    Inputs in;
    const int steps = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(option_price_put_american_binomial(in.S, in.X, in.r, in.v, in.T, steps));
    }
}
// Two sizes show how the cost grows with the number of steps.
BENCHMARK(BM_Tree)->Arg(100)->Arg(1000);

void BM_DividendTree(benchmark::State& state) {
    Inputs in;
    const std::vector<double> times{0.2}, amounts{1.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        // Uses 100 steps like the smaller BM_Tree run, so the gap between the two is the cost of
        // handling one dividend.
        benchmark::DoNotOptimize(
            option_price_put_american_discrete_dividends_binomial(in.S, in.X, in.r, in.v, in.T, 100, times, amounts));
    }
}
BENCHMARK(BM_DividendTree);

void BM_Lattice(benchmark::State& state) {
    // Repeats the figures of S, X, T, v and r from Inputs, in that order; a change there must be
    // made here too.
    Models::Ivar in{100.0, 102.0, 0.4, 0.3, 0.05};
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(Models::option_price(in, 101, 3, 0));
    }
}
BENCHMARK(BM_Lattice);

void BM_GlobalCalcIV(benchmark::State& state) {
    Inputs in;
    const int model = static_cast<int>(state.range(0));
    const std::vector<double> none;
    double price = 0.0;
    // The target price is made once, outside the timed loop, by the same model that is then
    // inverted, so the solve has a known answer of 0.27. That lies inside the first bracket of
    // 0.02 to 2.02, so no widening is timed.
    switch (model) {
        case 2: price = BjerkStens::BSAmericanApprox('p', in.S, in.X, in.T, in.r, in.b, 0.27); break;
        case 4: price = CalcOptionPriceMaxBjerkBlack('p', in.S, in.X, in.T, in.r, in.b, 0.27, none, none); break;
        default: price = CalcOptionPriceBlackScholes('p', in.S, in.X, in.T, in.r, in.b, 0.27); break;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        double iv;
        // A start volatility of -1.0 lies outside the bracket, so the solve begins from the linear
        // interpolation. The 100 steps matter only to model 1, which is not run, and debug stays
        // false to keep trace output out of the timing.
        benchmark::DoNotOptimize(GlobalCalcIV(iv, 'p', none, none, in.S, in.X, in.T, in.r, in.b, price, model, -1.0, 100, false));
        benchmark::DoNotOptimize(iv);
    }
}
BENCHMARK(BM_GlobalCalcIV)->Arg(0)->Arg(2)->Arg(4)->ArgName("model");

}  // namespace
