// A RISK_2D request through its handler with the real library in the service's loader: 2 stocks
// (one an index) x 500 positions, 21 points, volatility shifts and per-strike values. Beside it,
// alternately in the same run, the library calls of one handler run replayed straight into the
// exports as the handler made them: its own thread's calls, then the chart thread's and the
// greeks thread's together (bench/service/LibraryCalls.h). The positions' options are
// registered with the library, so that the target date's times to expiry come from its records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/service/LibraryCalls.h"
#include "handlers/HandlerFactories.h"
#include "tests/service/PacketsTestBytes.h"

namespace {

using packets_test::Bytes;
using packets_test::PositionBytes;

const double kNow = 1.7e12;
const double kTarget = kNow + 30 * 86400000.0;
const double kMsPerYear = 365 * 86400000.0;
const int kExpiries = 10, kStrikes = 50;

// 500 positions over ten monthly expiries from four months out, 50 strikes each.
std::vector<PositionBytes> positionsOf(double price, long long firstId) {
    std::vector<PositionBytes> list;
    for (int e = 0; e < kExpiries; ++e) {
        for (int k = 0; k < kStrikes; ++k) {
            PositionBytes p;
            p.id = firstId + e * kStrikes + k;
            p.expiration = 1.71e12 + e * 2.6e9;
            p.strike = static_cast<float>(price * (0.75 + 0.01 * k));
            p.volatility = 25.0f + k * 0.1f;
            p.quantity = (k % 3 == 0 ? -1.0f : 1.0f) * static_cast<float>(1 + k % 5);
            p.isPut = static_cast<std::uint8_t>(k % 2);
            p.dividendAmount = e % 2 ? 0.5f : 0.0f;
            p.dividendTime = 0.05 + 0.02 * e;
            p.interestRate = 0.05f;
            p.costOfCarry = 0.04f;
            p.model = k % 2 ? 4 : 2;
            p.timeToExpiry = (p.expiration - kNow) / kMsPerYear;
            p.basePrice = 0.0f;
            p.nonStandard = 0;
            p.underlyingPrice = static_cast<float>(price);
            list.push_back(p);
        }
    }
    return list;
}

Bytes stockBytes(const std::string& symbol, double price, std::int32_t shares,
                 const std::vector<PositionBytes>& positions) {
    Bytes b;
    b.str(symbol).str("").f64(1.0).f64(price).i32(shares).u8(0).u32(0).u32(static_cast<std::uint32_t>(positions.size()));
    for (const auto& p : positions) b.append(p.bytes());
    b.f64(0.0);
    return b;
}

struct ThroughHandler {
    explicit ThroughHandler(const Bytes& b) : body(b) {}

    const Bytes& body;
    Handlers::HandlerPtr handler = Handlers::makeRiskChart2DHandler();
    std::vector<char> reply;

    void operator()() {
        packets_test::PacketStream in(body);
        reply.clear();
        handler->handle(in.stream(), reply, packets_test::requestId());
        benchmark::DoNotOptimize(reply.data());
    }
};

// The request, its positions registered, and the calls of one handler run.
struct Request {
    std::string error;
    Bytes body;
    benchlib::Recorded calls;
    benchlib::Calls all;  // every call, in one list

    Request() {
        const std::vector<PositionBytes> stock = positionsOf(100, 1000001), index = positionsOf(4000, 1000501);
        error = benchlib::registerPositions("MSFT", stock, kNow);
        ExternalCalculations::updateRoot2UnderlyingMap("^SPX", "SPX");
        if (error.empty()) error = benchlib::registerPositions("SPX", index, kNow);
        // Per-strike values, no fit, range 10 in step mode 1 (21 points), both dates, shifts.
        body.i32(0).i32(0).i32(10).i32(1).f64(0).f64(0).f64(kTarget).f64(kNow).u8(1).i32(2);
        body.append(stockBytes("MSFT", 100, 300, stock));
        body.append(stockBytes("^SPX", 4000, -20, index));
        for (int e = 0; e < kExpiries; ++e) body.f64(1.71e12 + e * 2.6e9).f64(0.1);
        body.f64(0.0).f64(0.0);
        if (!error.empty()) return;
        ThroughHandler once(body);
        calls = benchlib::record(once);
        if (calls.threads.size() != 2) error = "the handler did not call from its two threads";
        all = calls.all();
    }
};

const Request* request(benchmark::State& state) {
    if (!benchlib::useLibrary(state)) return nullptr;
    static const Request r;
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return nullptr;
    }
    return &r;
}

void BM_RiskChart2DHandler(benchmark::State& state) {
    const Request* r = request(state);
    if (!r) return;
    ThroughHandler run(r->body);
    benchlib::alternate(state, "bare_ms", benchlib::kMs, run,
                        [&] { benchmark::DoNotOptimize(benchlib::replayOnThreads(r->calls)); });
    state.counters["reply_bytes"] = static_cast<double>(run.reply.size());
    state.counters["calls"] = static_cast<double>(r->calls.count());
}
BENCHMARK(BM_RiskChart2DHandler)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same calls, all on one thread: the whole work of the library calls.
void BM_RiskChart2DBareCallsOneThread(benchmark::State& state) {
    const Request* r = request(state);
    if (!r) return;
    for (auto _ : state) benchmark::DoNotOptimize(benchlib::replay(r->all));
    state.counters["calls"] = static_cast<double>(r->all.size());
}
BENCHMARK(BM_RiskChart2DBareCallsOneThread)->Unit(benchmark::kMillisecond);

}  // namespace
