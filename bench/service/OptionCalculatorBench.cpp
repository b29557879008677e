// The option-calculator and implied-volatility requests through their handlers with the real
// library in the service's loader, each beside its bare cost measured alternately in the same
// run: for the calculator the service's own trees or lattice plus the two greeks calls into the
// library, for the implied volatility the two solves in the library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "CalcsLibrary/pricing/BinomialLattice.h"
#include "bench/service/LibraryCalls.h"
#include "service/calc/BinomialPricers.h"
#include "service/handlers/OptionCalculatorHandlers.h"
#include "tests/service/OptionCalculatorRequests.h"

using namespace calctest;

namespace {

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

// One request through the handler, from the received bytes to the reply.
struct ThroughHandler {
    ThroughHandler(Handlers::BaseHandler& h, const Request& q) : handler(h), wire(body(q)) {}

    Handlers::BaseHandler& handler;
    packets_test::Bytes wire;
    std::vector<char> id = std::vector<char>(16, 1);
    std::vector<char> reply;

    void operator()() {
        packets_test::PacketStream in(wire);
        reply.clear();
        handler.handle(in.stream(), reply, id);
        benchmark::DoNotOptimize(reply.data());
    }
};

// The two prices the handler computes itself, as it computes them.
void treePrices(Path path, const Request& q) {
    const double T = q.m_daysToExpiry / 365.0, sigma = q.m_volatility / 100;
    static const std::vector<double> times{20 / 365.0}, amounts{0.5};
    double call, put;
    if (path == EuropeanLattice) {
        call = Models::option_price({q.m_underlyingPrice, q.m_strike, T, sigma, q.m_interestRate}, q.m_steps, 0, 0);
        put = Models::option_price({q.m_underlyingPrice, q.m_strike, T, sigma, q.m_interestRate}, q.m_steps, 1, 0);
    } else if (path == AmericanDividend) {
        call = option_price_call_american_discrete_dividends_binomial(q.m_underlyingPrice, q.m_strike, q.m_interestRate,
                                                                      sigma, T, q.m_steps, times, amounts);
        put = option_price_put_american_discrete_dividends_binomial(q.m_underlyingPrice, q.m_strike, q.m_interestRate,
                                                                    sigma, T, q.m_steps, times, amounts);
    } else {
        call = option_price_call_american_binomial(q.m_underlyingPrice, q.m_strike, q.m_interestRate, sigma, T,
                                                   q.m_steps);
        put = option_price_put_american_binomial(q.m_underlyingPrice, q.m_strike, q.m_interestRate, sigma, T,
                                                 q.m_steps);
    }
    benchmark::DoNotOptimize(call);
    benchmark::DoNotOptimize(put);
}

// The whole request (decoding, schedule, both rights, both greeks calls, the reply) beside the
// trees and the recorded greeks calls replayed into the library; "library_us" is the greeks
// calls alone.
void BM_CalculatorRequest(benchmark::State& state) {
    if (!benchlib::useLibrary(state)) return;
    const Path path = static_cast<Path>(state.range(0));
    const Request q = requestFor(path, static_cast<int>(state.range(1)));
    Handlers::OptionCalculatorHandler handler;
    ThroughHandler request(handler, q);
    const benchlib::Recorded calls = benchlib::record(request);
    if (calls.caller.size() != 2 || !calls.threads.empty()) {
        state.SkipWithError("the request did not make its two greeks calls");
        return;
    }
    double libraryTotal = 0;
    benchlib::alternate(state, "bare_us", benchlib::kUs, request, [&] {
        treePrices(path, q);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(benchlib::replay(calls.caller));
        libraryTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    if (state.iterations() > 0) state.counters["library_us"] = libraryTotal * benchlib::kUs / state.iterations();
    state.SetLabel(label(path));
}
BENCHMARK(BM_CalculatorRequest)
    ->ArgsProduct({{AmericanPlain, AmericanDividend, EuropeanLattice}, {100, 1000}})
    ->ArgNames({"path", "steps"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

Request volatilityRequest() {
    Request q = withDividends(baseRequest(), 0.5, 20, 0, 60);
    const double T = 60 / 365.0;
    q.m_callQuote = 2 * bsm('c', 99.5, 100.0, T, 0.05, 0.05, 0.25);
    q.m_putQuote = 2 * bsm('p', 99.5, 100.0, T, 0.05, 0.05, 0.25);
    return q;
}

// The request through the handler beside its two solves replayed into the library.
void BM_VolatilityRequest(benchmark::State& state) {
    if (!benchlib::useLibrary(state)) return;
    Handlers::VolatilityHandler handler;
    ThroughHandler request(handler, volatilityRequest());
    const benchlib::Recorded calls = benchlib::record(request);
    if (calls.caller.size() != 2 || request.reply.size() != 36) {
        state.SkipWithError("the request did not make its two solves");
        return;
    }
    benchlib::alternate(state, "bare_us", benchlib::kUs, request,
                        [&] { benchmark::DoNotOptimize(benchlib::replay(calls.caller)); });
}
BENCHMARK(BM_VolatilityRequest)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
