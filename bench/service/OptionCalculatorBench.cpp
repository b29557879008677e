// The option-calculator and implied-volatility requests through their handlers, beside the bare
// pricing they wrap. The library's stateless exports are stood in for by closed-form
// Black-Scholes-Merton greeks and a bisection solver of the same form (model 0 in the library).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "CalcsLibrary/pricing/BinomialLattice.h"
#include "calc/BinomialPricers.h"
#include "calc/CMqnCalcDll.h"
#include "handlers/OptionCalculatorHandlers.h"
#include "tests/service/FakeCalcDll.h"
#include "tests/service/OptionCalculatorRequests.h"

using namespace calctest;

namespace {

int standInIV(double& iv, char right, const std::vector<double>&, const std::vector<double>&, double S, double X,
              double T, double r, double b, double price, int, double, int, bool) {
    double low = 0.02, high = 2.02;
    iv = 0.0;
    if (price < bsm(right, S, X, T, r, b, low) || price > bsm(right, S, X, T, r, b, high)) return 3;
    while (high - low > 1e-4) {
        const double mid = (low + high) / 2;
        (bsm(right, S, X, T, r, b, mid) > price ? high : low) = mid;
    }
    iv = (low + high) / 2;
    return 0;
}

void bindStandIns() {
    CMqnCalcDllTestAccess::calcGreeks(&fakepricing::greeks);
    CMqnCalcDllTestAccess::globalCalcIV(&standInIV);
}

enum Path { AmericanPlain, AmericanDividend, EuropeanLattice };

Request requestFor(Path path, int steps) {
    Request q = path == AmericanDividend ? withDividends(baseRequest(), 0.5, 20, 0, 60) : baseRequest();
    q.m_european = path == EuropeanLattice ? 1 : 0;
    q.m_steps = steps;
    return q;
}

const char* label(Path path) {
    return path == AmericanPlain ? "American" : path == AmericanDividend ? "American, one dividend" : "European lattice";
}

// One request after another through the handler, from the received bytes to the reply.
void runRequests(benchmark::State& state, Handlers::BaseHandler& handler, const Request& request) {
    bindStandIns();
    const packets_test::Bytes wire = body(request);
    const std::vector<char> id(16, 1);
    std::vector<char> reply;
    for (auto _ : state) {
        packets_test::PacketStream in(wire);
        reply.clear();
        handler.handle(in.stream(), reply, id);
        benchmark::DoNotOptimize(reply.data());
    }
}

// The whole request: decoding, schedule, both rights, both greeks calls, the reply.
void BM_CalculatorRequest(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    Handlers::OptionCalculatorHandler handler;
    runRequests(state, handler, requestFor(path, static_cast<int>(state.range(1))));
    state.SetLabel(label(path));
}

// The two pricings the request wraps, alone.
void BM_CalculatorBarePricing(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    const Request q = requestFor(path, static_cast<int>(state.range(1)));
    const double T = q.m_daysToExpiry / 365.0, sigma = q.m_volatility / 100;
    const std::vector<double> times{20 / 365.0}, amounts{0.5};
    for (auto _ : state) {
        double call, put;
        if (path == EuropeanLattice) {
            call = Models::option_price({q.m_underlyingPrice, q.m_strike, T, sigma, q.m_interestRate}, q.m_steps, 0, 0);
            put = Models::option_price({q.m_underlyingPrice, q.m_strike, T, sigma, q.m_interestRate}, q.m_steps, 1, 0);
        } else if (path == AmericanDividend) {
            call = option_price_call_american_discrete_dividends_binomial(q.m_underlyingPrice, q.m_strike,
                                                                          q.m_interestRate, sigma, T, q.m_steps,
                                                                          times, amounts);
            put = option_price_put_american_discrete_dividends_binomial(q.m_underlyingPrice, q.m_strike,
                                                                        q.m_interestRate, sigma, T, q.m_steps,
                                                                        times, amounts);
        } else {
            call = option_price_call_american_binomial(q.m_underlyingPrice, q.m_strike, q.m_interestRate, sigma, T,
                                                       q.m_steps);
            put = option_price_put_american_binomial(q.m_underlyingPrice, q.m_strike, q.m_interestRate, sigma, T,
                                                     q.m_steps);
        }
        benchmark::DoNotOptimize(call);
        benchmark::DoNotOptimize(put);
    }
    state.SetLabel(label(path));
}

void calculatorArgs(benchmark::internal::Benchmark* b) {
    for (int path : {AmericanPlain, AmericanDividend, EuropeanLattice})
        for (int steps : {100, 1000}) b->Args({path, steps});
    b->ArgNames({"path", "steps"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CalculatorRequest)->Apply(calculatorArgs);
BENCHMARK(BM_CalculatorBarePricing)->Apply(calculatorArgs);

Request volatilityRequest() {
    Request q = withDividends(baseRequest(), 0.5, 20, 0, 60);
    const double T = 60 / 365.0;
    q.m_callQuote = 2 * bsm('c', 99.5, 100.0, T, 0.05, 0.05, 0.25);
    q.m_putQuote = 2 * bsm('p', 99.5, 100.0, T, 0.05, 0.05, 0.25);
    return q;
}

void BM_VolatilityRequest(benchmark::State& state) {
    Handlers::VolatilityHandler handler;
    runRequests(state, handler, volatilityRequest());
}
BENCHMARK(BM_VolatilityRequest)->Unit(benchmark::kMicrosecond);

// The two solves the request wraps, through the loader.
void BM_VolatilityBareSolves(benchmark::State& state) {
    bindStandIns();
    const Request q = volatilityRequest();
    const double T = 60 / 365.0;
    const std::vector<double> amounts{0.5}, times{20 / 365.0};
    const double callPrice = std::round(q.m_callQuote * 0.5 * 100) / 100;
    const double putPrice = std::round(q.m_putQuote * 0.5 * 100) / 100;
    for (auto _ : state) {
        double c = 0, p = 0;
        g_mqnCalcDll.GlobalCalcIV(c, 'c', amounts, times, 99.5, 100.0, T, 0.05, 0.05, callPrice, 0, -1.0, 100, false);
        g_mqnCalcDll.GlobalCalcIV(p, 'p', amounts, times, 99.5, 100.0, T, 0.05, 0.05, putPrice, 0, -1.0, 100, false);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_VolatilityBareSolves)->Unit(benchmark::kMicrosecond);

}  // namespace
