// What one valuation costs at its slowest inputs, from the real library's exports: the value,
// the greeks and an implied-volatility solve of every model and right, searched over the inputs a
// market can hold (strikes 1 to 100,000, the price 1/1000 to 1000 times the strike, an hour to ten
// years, rates -10 % to 200 %, volatilities 1 % to 500 %, one dividend of up to the price at any
// time before expiry). Random inputs first, then the slowest few perturbed; each input's cost is
// the least of three timed batches, so that a scheduler's pause does not pass for slow inputs.
// Beside each slowest cost, the weight the work bounds give that call (service/calc/WorkBound.h):
// "weight_over_slowest" below 1 means a request could cost more than its bound counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSettings.h"
#include "bench/service/LibraryCalls.h"
#include "service/calc/WorkBound.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Inputs {
    double S = 100, X = 100, T = 0.5, r = 0.05, b = 0.05, v = 0.3, D = 0, t1 = 0, price = 0;
};

// Solve: a solve for a price drawn at random. Evaluation: one model value inside the solver,
// timed as a solve for a price above every value, which evaluates the model exactly
// work::kBracketEvaluations times (its bracket widened 19 times) and then gives up.
// Pair: the value and the greeks at the same inputs, as the risk calculations price a position.
enum class Op { Value, Greeks, Pair, Solve, Evaluation };

// One call of the operation on the inputs and their dividend lists (made once, as the service
// keeps them); its result, kept from the optimiser.
double call(const dlltest::Exports& x, Op op, int model, char right, const Inputs& in,
            const std::vector<double>& amounts, const std::vector<double>& times) {
    switch (op) {
    case Op::Value:
        return x.CalcTheoPrice(model, false, 0, right, in.S, in.X, in.T, in.r, in.b, in.v, amounts, times);
    case Op::Pair:
        return call(x, Op::Value, model, right, in, amounts, times) +
               call(x, Op::Greeks, model, right, in, amounts, times);
    case Op::Greeks: {
        double vega = 0, theta = 0, rho = 0, delta = 0, gamma = 0;
        x.CalcGreeks('a', 0, right, in.S, in.r, in.b, in.T, in.v, in.X, model, amounts, times, vega, theta, rho,
                     delta, gamma);
        return vega + theta + rho + delta + gamma;
    }
    case Op::Solve:
    case Op::Evaluation: {
        double iv = 0;
        const double price = op == Op::Solve ? in.price : 10.0 * (in.S + in.X);
        x.GlobalCalcIV(iv, right, amounts, times, in.S, in.X, in.T, in.r, in.b, price, model, 0.0, 100, false);
        return iv;
    }
    }
    return 0;
}

// Nanoseconds per call: the least of three batches, each long enough for the clock.
double costOf(const dlltest::Exports& x, Op op, int model, char right, const Inputs& in) {
    const std::vector<double> amounts(1, in.D), times(1, in.t1);
    int calls = 1;
    double best = 1e300;
    for (int batch = 0; batch < 3; ++batch) {
        for (;;) {
            const auto t0 = Clock::now();
            double sum = 0;
            for (int i = 0; i < calls; ++i) sum += call(x, op, model, right, in, amounts, times);
            benchmark::DoNotOptimize(sum);
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            if (ns < 20000 && calls < (1 << 16)) {
                calls *= 4;
                continue;
            }
            best = std::min(best, ns / calls / (op == Op::Evaluation ? work::kBracketEvaluations : 1));
            break;
        }
    }
    return best;
}

double logUniform(std::mt19937_64& rng, double lo, double hi) {
    return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
}
double uniform(std::mt19937_64& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// The price a solve is asked for: anything from the intrinsic value to twice the price, so that
// failed brackets (above every value) and long searches are among the draws.
void drawPrice(std::mt19937_64& rng, Inputs& in, char right) {
    const double intrinsic = std::max(0.0, right == 'c' ? in.S - in.X : in.X - in.S);
    in.price = intrinsic + uniform(rng, 0.0, 2.0) * in.S;
}

Inputs draw(std::mt19937_64& rng, char right) {
    Inputs in;
    in.X = logUniform(rng, 1.0, 1e5);
    in.S = in.X * logUniform(rng, 1e-3, 1e3);
    in.T = logUniform(rng, 1.0 / (365 * 24), 10.0);
    in.r = uniform(rng, -0.1, 2.0);
    in.b = uniform(rng, in.r - 2.0, in.r + 0.1);
    in.v = logUniform(rng, 0.01, 5.0);
    in.D = uniform(rng, 0.0, 1.0) < 0.2 ? 0.0 : uniform(rng, 0.0, in.S);
    in.t1 = uniform(rng, 0.0, in.T);
    drawPrice(rng, in, right);
    return in;
}

// The inputs moved a little, kept inside the domain.
Inputs perturb(std::mt19937_64& rng, Inputs in, char right) {
    auto scale = [&](double& value, double lo, double hi) {
        value = std::min(hi, std::max(lo, value * logUniform(rng, 0.8, 1.25)));
    };
    scale(in.X, 1.0, 1e5);
    in.S = std::min(in.X * 1e3, std::max(in.X * 1e-3, in.S * logUniform(rng, 0.8, 1.25)));
    scale(in.T, 1.0 / (365 * 24), 10.0);
    in.r = std::min(2.0, std::max(-0.1, in.r + uniform(rng, -0.1, 0.1)));
    in.b = std::min(in.r + 0.1, std::max(in.r - 2.0, in.b + uniform(rng, -0.1, 0.1)));
    scale(in.v, 0.01, 5.0);
    in.D = std::min(in.S, std::max(0.0, in.D * logUniform(rng, 0.8, 1.25)));
    in.t1 = std::min(in.T, std::max(0.0, in.t1 * logUniform(rng, 0.8, 1.25)));
    if (uniform(rng, 0.0, 1.0) < 0.3) drawPrice(rng, in, right);
    return in;
}

struct Found {
    Inputs in;
    double ns = 0;
};

// The slowest inputs found for one call, and what they cost.
Found slowest(const dlltest::Exports& x, Op op, int model, char right) {
    std::mt19937_64 rng(1234u + static_cast<unsigned>(model) * 17u + static_cast<unsigned>(op) * 5u +
                        (right == 'p' ? 1u : 0u));
    const bool solves = op == Op::Solve || op == Op::Evaluation;
    const int draws = bench::forSetting(solves ? 1500 : 4000, 20);
    const int kept = bench::forSetting(6, 1);
    const int rounds = bench::forSetting(solves ? 60 : 150, 5);
    std::vector<Found> found;
    for (int i = 0; i < draws; ++i) {
        Found f;
        f.in = draw(rng, right);
        f.ns = costOf(x, op, model, right, f.in);
        found.push_back(f);
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.ns > b.ns; });
    found.resize(std::min<std::size_t>(found.size(), static_cast<std::size_t>(kept)));
    for (Found& f : found) {
        for (int i = 0; i < rounds; ++i) {
            Found next;
            next.in = perturb(rng, f.in, right);
            next.ns = costOf(x, op, model, right, next.in);
            if (next.ns > f.ns) f = next;
        }
    }
    Found worst = *std::max_element(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.ns < b.ns; });
    worst.ns = costOf(x, op, model, right, worst.in);  // once more, alone
    return worst;
}

double weightOf(Op op, int model, char right) {
    const work::CallCost& c = work::callCost(model, right);
    switch (op) {
    case Op::Value: return c.value;
    case Op::Greeks: return c.greeks;
    case Op::Pair: return c.value + c.greeks;
    case Op::Solve: return work::solveCost(model, right);
    case Op::Evaluation: return work::solveCost(model, right) / work::kSolveEvaluations;
    }
    return 0;
}

std::string describe(const Inputs& in) {
    char text[256];
    std::snprintf(text, sizeof text, "S=%.4g X=%.4g T=%.4g r=%.3g b=%.3g v=%.3g D=%.4g t1=%.4g price=%.4g", in.S,
                  in.X, in.T, in.r, in.b, in.v, in.D, in.t1, in.price);
    return text;
}

// Args: model, put.
void searchSlowest(benchmark::State& state, Op op) {
    const benchlib::Library* lib = benchlib::useLibrary(state);
    if (!lib) return;
    const int model = static_cast<int>(state.range(0));
    const char right = state.range(1) ? 'p' : 'c';
    Found worst;
    for (auto _ : state) worst = slowest(lib->exports, op, model, right);
    const double weight = weightOf(op, model, right);
    state.counters["slowest_ns"] = worst.ns;
    state.counters["weight_ns"] = weight;
    state.counters["weight_over_slowest"] = weight / worst.ns;
    state.SetLabel(describe(worst.in));
}

void BM_SlowestValue(benchmark::State& state) { searchSlowest(state, Op::Value); }
void BM_SlowestGreeks(benchmark::State& state) { searchSlowest(state, Op::Greeks); }
void BM_SlowestPair(benchmark::State& state) { searchSlowest(state, Op::Pair); }
void BM_SlowestSolve(benchmark::State& state) { searchSlowest(state, Op::Solve); }
void BM_SlowestSolveEvaluation(benchmark::State& state) { searchSlowest(state, Op::Evaluation); }

void models(benchmark::internal::Benchmark* b) {
    b->ArgNames({"model", "put"});
    for (int model = 0; model <= 4; ++model)
        for (int put = 0; put <= 1; ++put) b->Args({model, put});
    b->Iterations(1)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_SlowestValue)->Apply(models);
BENCHMARK(BM_SlowestGreeks)->Apply(models);
BENCHMARK(BM_SlowestPair)->Apply(models);
BENCHMARK(BM_SlowestSolve)->Apply(models);
BENCHMARK(BM_SlowestSolveEvaluation)->Apply(models);

// The library's time to expiry of a registered option, and its option inputs (a mid price).
void BM_LookUps(benchmark::State& state) {
    const benchlib::Library* lib = benchlib::useLibrary(state);
    if (!lib) return;
    const double now = 1.7e12;
    static const std::string error = [&] {
        std::vector<packets_test::PositionBytes> list;
        for (int i = 0; i < 200; ++i) {
            packets_test::PositionBytes p;
            p.id = 7000001 + i;
            p.strike = 50.0f + static_cast<float>(i % 100);
            p.expiration = now + (1 + i / 100) * 40 * 86400000.0;
            p.isPut = static_cast<std::uint8_t>(i % 2);
            list.push_back(p);
        }
        return benchlib::registerPositions("LOOK", list, now);
    }();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    double yearsNs = 0, inputsNs = 0;
    for (auto _ : state) {
        const int n = 20000;
        auto t0 = Clock::now();
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += lib->exports.CalcWeightedTimeToExpiration(7000001 + i % 200, now / 1000 + i);
        auto t1 = Clock::now();
        for (int i = 0; i < n; ++i) {
            float strike;
            double expiry, volatility, amount, time, rate, carry, mid;
            bool isPut;
            int model;
            lib->exports.GetOptionInputs(7000001 + i % 200, strike, expiry, volatility, isPut, amount, time, rate,
                                         carry, model, mid);
            sum += mid;
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(sum);
        yearsNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
        inputsNs = std::chrono::duration<double, std::nano>(t2 - t1).count() / n;
    }
    state.counters["years_ns"] = yearsNs;
    state.counters["years_weight_ns"] = work::kYearsCost;
    state.counters["inputs_ns"] = inputsNs;
    state.counters["inputs_weight_ns"] = work::kMidPriceCost;
}
BENCHMARK(BM_LookUps)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
