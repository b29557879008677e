// A RISK_2D request through its handler with the real library in the service's loader: 2 stocks
// (one an index) x 500 positions, 21 points, volatility shifts and per-strike values. Beside it,
// alternately in the same run, the library calls of one handler run replayed straight into the
// exports as the handler made them: its own thread's calls, then the chart thread's and the
// greeks thread's together (bench/service/LibraryCalls.h). The positions' options are
// registered with the library, so that the target date's times to expiry come from its records.
// The smoke run skips the largest requests, which end-to-end tests send.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchSettings.h"
#include "bench/service/LibraryCalls.h"
#include "service/handlers/HandlerFactories.h"
#include "service/calc/WorkBound.h"
#include "service/models/RiskChart/Risks.h"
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

std::vector<PositionBytes> repeated(const std::vector<PositionBytes>& list, int times) {
    std::vector<PositionBytes> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), list.begin(), list.end());
    return out;
}

// The request at the range (in step mode 1: 2 x range + 1 points), each stock's positions
// `copies` times over.
Bytes requestBody(const std::vector<PositionBytes>& stock, const std::vector<PositionBytes>& index, int range,
                  int copies) {
    Bytes body;
    // Per-strike values, no fit, step mode 1, both dates, shifts.
    body.i32(0).i32(0).i32(range).i32(1).f64(0).f64(0).f64(kTarget).f64(kNow).u8(1).i32(2);
    body.append(stockBytes("MSFT", 100, 300, repeated(stock, copies)));
    body.append(stockBytes("^SPX", 4000, -20, repeated(index, copies)));
    for (int e = 0; e < kExpiries; ++e) body.f64(1.71e12 + e * 2.6e9).f64(0.1);
    body.f64(0.0).f64(0.0);
    return body;
}

// The largest request under the chart's weighted work bound: 25 points (range 12) and 50 strikes
// per stock, each position valued 4 times (a shift on every expiry), its positions repeated.
const int kLargestRange = 12;

// The request, its positions registered, and the calls of one handler run; the largest request
// beside the calls of one copy of its positions.
struct Request {
    std::string error;
    Bytes body, largest, oneCopy;
    int largestCopies = 1;
    benchlib::Recorded calls, oneCopyCalls;
    benchlib::Calls all;  // every call, in one list

    Request() {
        const std::vector<PositionBytes> stock = positionsOf(100, 1000001), index = positionsOf(4000, 1000501);
        error = benchlib::registerPositions("MSFT", stock, kNow);
        ExternalCalculations::updateRoot2UnderlyingMap("^SPX", "SPX");
        if (error.empty()) error = benchlib::registerPositions("SPX", index, kNow);
        body = requestBody(stock, index, 10, 1);  // 21 points
        // The smoke run skips the largest request's case: a second to build it.
        const bool withLargest = !bench::shortestSetting();
        while (withLargest && work(requestBody(stock, index, kLargestRange, largestCopies + 1)) <= work::kMaxWork)
            ++largestCopies;
        if (withLargest) largest = requestBody(stock, index, kLargestRange, largestCopies);
        oneCopy = requestBody(stock, index, kLargestRange, 1);
        if (!error.empty()) return;
        if (withLargest && work(largest) > work::kMaxWork) error = "the largest request is above the bound";
        ThroughHandler once(body);
        calls = benchlib::record(once);
        if (calls.threads.size() != 2) error = "the handler did not call from its two threads";
        all = calls.all();
        if (!withLargest) return;
        ThroughHandler copy(oneCopy);
        oneCopyCalls = benchlib::record(copy);
    }

    static work::Nanos work(const Bytes& b) {
        packets_test::PacketStream in(b);
        Packets::Incoming::RiskChart2DInputsPacket r;
        r.init(in.stream());
        const std::int64_t points = models::RiskChart::Risks::intervalCount(r) + 1;
        return work::chart2DWork(r, static_cast<std::size_t>(points)).work;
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

// 2 stocks of 500 positions repeated up to the weighted work bound, 25 points and 50 strikes each,
// shifts, beside the calls of one copy of the positions repeated.
void BM_RiskChart2DLargestAccepted(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, "WorkBoundsE2E.TheLargestRequestOfTheSlowestPositionsIsAnsweredAndOneMoreRefused"))
        return;
    const Request* r = request(state);
    if (!r) return;
    ThroughHandler run(r->largest);
    benchlib::alternate(state, "bare_ms", benchlib::kMs, run, [&] {
        benchmark::DoNotOptimize(benchlib::replayOnThreads(r->oneCopyCalls, r->largestCopies));
    });
    state.counters["reply_bytes"] = static_cast<double>(run.reply.size());
    state.counters["calls"] = static_cast<double>(r->oneCopyCalls.count() * r->largestCopies);
}
BENCHMARK(BM_RiskChart2DLargestAccepted)->Unit(benchmark::kMillisecond)->UseManualTime();

// 100 stocks without positions x 10,000 points: the stock curves at their bound. No library call;
// the reply (7.8 MiB) is above the packet limit and sent.
void BM_RiskChart2DStockCurvesLargestAccepted(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, "WorkBoundsE2E.StockCurvesAreAnsweredWithinTheirMemoryBound")) return;
    if (!benchlib::useLibrary(state)) return;
    static_assert(work::kMaxStockCurvePoints == 100 * 10000, "100 stocks of 10,000 points");
    Bytes body;
    body.i32(1).i32(0).i32(9999).i32(2).f64(0).f64(0).f64(kTarget).f64(kNow).u8(0).i32(100);
    for (int i = 0; i < 100; ++i) body.append(stockBytes("S" + std::to_string(i), 100, 10, {}));
    body.f64(0.0).f64(0.0);
    ThroughHandler run(body);
    for (auto _ : state) run();
    state.counters["reply_bytes"] = static_cast<double>(run.reply.size());
}
BENCHMARK(BM_RiskChart2DStockCurvesLargestAccepted)->Unit(benchmark::kMillisecond);

}  // namespace
