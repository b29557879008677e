// The real service and library over loopback, each case on a fresh service: how long a request
// holds the service (from sending it until the worker takes a request sent right behind it;
// "reply_s" until that one's reply arrives), and how much its peak resident memory grows.
//   Worst accepted: of each family, the largest request under its work bound, of the slowest
//     positions found (tests/e2e/CostlyRequests.h).
//   Largest before the weights: the largest requests of the valuation-count bounds the service had
//     before, of the same positions; refused now.
//   Memory: the requests whose memory was out of proportion to their size, the largest under each
//     memory bound, then the largest request of every other type a client can fill.
// Arg "old" 1 runs the same on the service of an earlier build, started
// with TQR_BENCH_BEFORE_DIR naming its bin folder (bench/BenchSettings.h); it is skipped otherwise, and in the smoke run, where
// every request of this build's service is a hundredth of its size. The smoke run also skips the
// requests that end-to-end tests send (each case takes a second there, a fresh service and the
// sender's wake-up): the worst accepted, those refused by the weights, and those whose memory was
// out of proportion.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "bench/BenchSettings.h"
#include "tests/e2e/CostlyRequests.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/QuoteStorm.h"
#include "tests/service/OptionCalculatorRequests.h"

namespace {

using costly::Bytes;

// The service's folder for the arg, or empty (and the benchmark skipped) when there is none.
std::string binFolder(benchmark::State& state) {
    if (state.range(0) == 0) return e2e::kBinDir;
    if (bench::shortestSetting()) {
        state.SkipWithError("the service of an earlier build: not in the smoke run");
        return std::string();
    }
    const std::string old = bench::beforeBinDir();
    if (old.empty() || access((old + "/TqrLocalSvc").c_str(), X_OK) != 0) {
        state.SkipWithError("no service of an earlier build (set TQR_BENCH_BEFORE_DIR)");
        return std::string();
    }
    return old;
}

// Every case once, on the service of this build and on the earlier build's.
void onBothServices(benchmark::internal::Benchmark* b, const char* name, int cases) {
    std::vector<std::int64_t> which;
    for (int i = 0; i < cases; ++i) which.push_back(i);
    b->ArgNames({"old", name})->ArgsProduct({{0, 1}, which})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::size_t scaled(std::size_t n) { return bench::forSetting(n, n / 100 > 0 ? n / 100 : 1); }

// One request on a fresh service: the time it held the service, whether it was answered, and the
// peak resident memory's growth.
void holdOnFreshService(benchmark::State& state, std::uint32_t type, const Bytes& body) {
    const std::string bin = binFolder(state);
    if (bin.empty()) return;
    e2e::ServiceProcess svc(bin);
    std::unique_ptr<nettest::Client> client;
    if (svc.waitFor("CalcDll was loaded from")) client = e2e::connectToService();
    if (!client || !client->connected()) {
        state.SkipWithError("no service with its library to connect to");
        return;
    }
    for (auto _ : state) {
        const long before = e2e::procStatusKb(svc.pid(), "VmRSS");
        // The worker logs each packet as it takes it: the next one's line ends the hold. Its
        // reply waits for the sender's next wake-up, up to a second later.
        const std::size_t taken = count(svc.output(), "\n[info]packet type:");
        const auto start = std::chrono::steady_clock::now();
        auto exchange = std::async(std::launch::async, [&] { return costly::holdTime(*client, type, body, 0x10); });
        double held_s = 0;
        while (exchange.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready && held_s == 0)
            if (count(svc.output(), "\n[info]packet type:") >= taken + 2)
                held_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const costly::Held held = exchange.get();
        if (!held.served) state.SkipWithError("the next request was not answered");
        if (held_s == 0) held_s = held.seconds;
        state.SetIterationTime(held_s);
        state.counters["held_s"] = held_s;
        state.counters["reply_s"] = held.seconds;
        state.counters["answered"] = held.answered ? 1 : 0;
        state.counters["abandoned"] = svc.output().find("abandoned after") != std::string::npos ? 1 : 0;
        state.counters["refused"] = svc.output().find(" refused: ") != std::string::npos ? 1 : 0;
        state.counters["peak_rss_growth_mb"] = (e2e::procStatusKb(svc.pid(), "VmHWM") - before) / 1024.0;
        state.counters["request_bytes"] = static_cast<double>(body.size() + PacketHeader::kSize);
    }
}

// The end-to-end test that sends each family's largest request and the smallest above it.
constexpr const char* kLargestEndToEnd = "WorkBoundsE2E.TheLargestRequestOfTheSlowestPositionsIsAnsweredAndOneMoreRefused";

// Args: family (as costly::families() lists them), old.
void BM_WorstAccepted(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, kLargestEndToEnd)) return;
    const costly::Family f = costly::families()[static_cast<std::size_t>(state.range(1))];
    const std::size_t n = costly::largestAccepted(f);
    state.SetLabel(f.name + " x " + std::to_string(scaled(n)));
    holdOnFreshService(state, f.type, f.body(scaled(n)));
}
BENCHMARK(BM_WorstAccepted)->Apply([](benchmark::internal::Benchmark* b) { onBothServices(b, "family", 5); });

// Args: which (as costly::largestBeforeWeights() lists them), old. Not scaled: refused now, each
// is quick on the service of this build whatever the setting; minutes on the earlier one.
void BM_LargestBeforeWeights(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, kLargestEndToEnd)) return;
    const auto requests = costly::largestBeforeWeights();
    const auto& r = requests[static_cast<std::size_t>(state.range(1))];
    state.SetLabel(r.first);
    const std::uint32_t type = r.first.rfind("risk table", 0) == 0   ? RISK_TABLE_INPUT_DATA
                               : r.first.rfind("risk chart", 0) == 0 ? CALC_RISK_CHART_DATA
                                                                      : RISK_2D;
    holdOnFreshService(state, type, r.second);
}
BENCHMARK(BM_LargestBeforeWeights)->Apply([](benchmark::internal::Benchmark* b) { onBothServices(b, "request", 4); });

// The largest request under each memory bound, without positions.
Bytes largestTable() {
    risktest::TableRequest r;
    r.levels.assign(scaled(work::kMaxRiskTableLevels), 100.0f);
    return r.body();
}

// 10,000 stocks x 100 points: both of the chart's memory bounds.
Bytes largestStocks() {
    risktest::Chart2DRequest r;
    r.range = 99;
    risktest::StockRequest s;
    for (std::size_t i = 0; i < scaled(work::kMaxChartStocks); ++i) {
        s.symbol = "STOCK" + std::to_string(i);
        r.stocks.push_back(s);
    }
    return r.body();
}

// ---- the other request types at their largest ----

// The most positions a packet holds, each of its own expiry: a row each.
Bytes greeksRows() {
    risktest::GreeksRequest r;
    const std::size_t n = scaled((PacketHeader::kMaxPacketSize - 64) / 74);
    for (std::size_t i = 0; i < n; ++i)
        r.list.push_back(risktest::call(static_cast<std::int64_t>(i + 1), 100, 1.8e12 + i * 1000.0, 0.5));
    return r.body();
}

// The most steps the calculator's trees take (10^8 node updates per right).
Bytes calculatorSteps() {
    calctest::Request q = calctest::baseRequest();
    q.m_steps = static_cast<std::int32_t>(scaled(14000));
    return calctest::body(q);
}

Bytes impliedVolatility() {
    calctest::Request q = calctest::baseRequest();
    q.m_callQuote = 7.0;
    q.m_putQuote = 6.0;
    return calctest::body(q);
}

// Args: which, old. First the requests whose memory was out of proportion, then the largest under
// the memory bounds, then every other request type at its largest; each with the end-to-end test
// that sends it, if one does.
void BM_Memory(benchmark::State& state) {
    const std::string full = "Requests/MemoryBoundsE2E.AFullPacketIsRefusedWithinTheMemoryBound/";
    const struct {
        const char* name;
        std::uint32_t type;
        Bytes (*body)();
        std::string endToEnd;
    } cases[] = {
        {"100 stocks x 10,000 points", RISK_2D, costly::stockCurves,
         "WorkBoundsE2E.StockCurvesAreAnsweredWithinTheirMemoryBound"},
        {"100,822 stocks x 9 points", RISK_2D, costly::manyStocks, full + "stocks"},
        {"1,310,000 levels", RISK_TABLE_INPUT_DATA, costly::manyLevels, full + "levels"},
        {"largest table: 100,000 levels", RISK_TABLE_INPUT_DATA, largestTable, ""},
        {"largest chart: 10,000 stocks x 100 points", RISK_2D, largestStocks, ""},
        {"greeks by expiration: 70,848 expiries", GREEKS_BY_EXPIRATION, greeksRows, ""},
        {"option calculator: 14,000 steps", OPTION_CALCULATOR, calculatorSteps, ""},
        {"implied volatility", IMPLIED_VOLATILITY, impliedVolatility, ""},
        {"stock settings: 327,674 expiries", SET_CALCULATION_SETTINGS, costly::settingsExpiries, full + "expiries"},
        {"stock settings: 327,674 dividends", SET_CALCULATION_SETTINGS, costly::settingsDividends, ""},
        {"delivery formula: 291,266 components", SET_DELIVERY_FORMULA, costly::deliveryComponents,
         full + "components"},
    };
    const auto& c = cases[state.range(1)];
    if (!c.endToEnd.empty() && bench::skippedAsCoveredBy(state, c.endToEnd.c_str())) return;
    state.SetLabel(c.name);
    holdOnFreshService(state, c.type, c.body());
}
BENCHMARK(BM_Memory)->Apply([](benchmark::internal::Benchmark* b) { onBothServices(b, "request", 11); });

}  // namespace
