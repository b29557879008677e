// The risk chart, the risk table and the greeks by expiration through their handlers with the
// real library in the service's loader, each beside the bare cost of the library calls it makes:
// the calls of one handler run, recorded with their arguments, replayed straight into the
// library's exports, alternately with the handler in the same run (bench/service/LibraryCalls.h).
// The positions' options are registered with the library, so that their times to expiry come
// from its records. The smoke run skips the largest requests and the smallest refused ones: an
// end-to-end test sends those of every family.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSettings.h"
#include "bench/service/LibraryCalls.h"
#include "service/calc/Calculations.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/RiskHandlers.h"
#include "service/protocol/PacketHeader.h"
#include "tests/service/RiskTestSupport.h"

// ---- allocations, counted on every thread ----

// The replacements below pair malloc with free themselves; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// Every form that frees with free is replaced, so that none pairs with another allocator.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace risktest;

const double kCurrentDate = 1.7e12;  // ms
const int kPositions = 1000;

// ---- the requests ----

// 1000 positions over ten expiries from a week to two years, 25 strikes each, calls and puts,
// models 2 and 4, a dividend on every other expiry, registered with the library under `root`.
std::vector<PositionBytes> makePositions(std::int64_t firstId, const std::string& root, std::string& error) {
    std::vector<PositionBytes> list;
    for (int i = 0; i < kPositions; ++i) {
        const int expiry = i / 100, strike = (i / 2) % 50;
        const double years = expiry == 0 ? 7.0 / 365 : 0.2 * expiry;
        PositionBytes p = (i % 2 ? put : call)(firstId + i, 76.0f + strike, kCurrentDate + years * 365 * 86400000.0,
                                               years, static_cast<float>((i % 3 + 1) * (i % 5 ? 1 : -1)));
        p.model = i % 4 < 2 ? 2 : 4;
        p.volatility = 20.0f + expiry;
        if (expiry % 2) {
            p.dividendAmount = 0.5f;
            p.dividendTime = 0.1;
        }
        p.basePrice = 1.0f;
        list.push_back(p);
    }
    if (error.empty()) error = benchlib::registerPositions(root, list, kCurrentDate);
    // In no particular order, as a portfolio is listed: the calculations sort their own.
    std::shuffle(list.begin(), list.end(), std::mt19937(static_cast<unsigned>(firstId)));
    return list;
}

std::vector<char> packetOf(const Bytes& body) {
    std::vector<char> packet(28, '\0');
    packet.insert(packet.end(), body.data().begin(), body.data().end());
    return packet;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One request through a handler, from the received bytes to the reply; counts the allocations
// and the process's CPU time against the time taken.
struct ThroughHandler {
    ThroughHandler(Handlers::BaseHandler& h, const std::vector<char>& p) : handler(h), packet(p) {}

    Handlers::BaseHandler& handler;
    const std::vector<char>& packet;
    std::vector<char> id = std::vector<char>(16, '\x5a');
    std::vector<char> reply;
    std::uint64_t allocations = 0;
    double cpu = 0, wall = 0;

    void operator()() {
        const std::uint64_t before = g_allocations.load();
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        RequestStream in(packet.data(), packet.size());
        in.seekg(28);
        reply.clear();
        handler.handle(in, reply, id);
        benchmark::DoNotOptimize(reply.data());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpu += processCpuSeconds() - cpu0;
        allocations += g_allocations.load() - before;
    }
};

template <class Packet>
Packet decode(const std::vector<char>& packet) {
    RequestStream in(packet.data(), packet.size());
    in.seekg(28);
    Packet p;
    p.init(in);
    return p;
}

// The chart's work, both sets one after the other on the calling thread.
void chartOnOneThread(const std::vector<char>& packet) {
    static const std::vector<char> id(16, '\x5a');
    Calculations& calcs = Calculations::instance();
    auto request = decode<Packets::Incoming::RiskChartDataPacket>(packet);
    Packets::Outgoing::RiskChartResult result;
    calcs.calcPoints(request, result.m_points1.data(), false);
    calcs.calcPoints(request, result.m_points2.data(), true);
    result.m_shares2 = request.m_shares2;
    std::vector<char> reply;
    result.serialize(reply, id);
    benchmark::DoNotOptimize(reply.data());
}

// ---- the largest requests: at each weighted work bound (the packet limit holds the greeks by
// expiration below theirs), made of the ordinary requests' positions or levels repeated, so that
// their bare calls are the recorded ones of the ordinary request repeated ----

// The most positions a request packet holds (74 bytes each) in whole copies of the list.
const int kGreeksCopies = static_cast<int>((PacketHeader::kMaxPacketSize - 28 - 32) / 74 / kPositions);

// The largest n from 1 whose request is within the work bound.
template <class Work>
int largestUnder(Work work) {
    int n = 1;
    while (work(n + 1) <= work::kMaxWork) ++n;
    return n;
}

std::vector<PositionBytes> repeated(const std::vector<PositionBytes>& list, int times) {
    std::vector<PositionBytes> out;
    out.reserve(list.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out.insert(out.end(), list.begin(), list.end());
    return out;
}

struct Requests {
    std::string error;
    std::vector<char> chart, greeks;
    std::vector<char> table50, table100;
    benchlib::Recorded chartCalls, tableCalls, greeksCalls;
    std::vector<char> tableLargest, tableRefused, chartLargest, chartRefused, chartOneSet, greeksLargest;
    benchlib::Recorded chartOneSetCalls;
    // The table's 50 levels `tableRepeats` times over, with its shift; the chart's first set
    // `chartCopies` times over, the second set empty (all on one thread, the longest such a
    // request takes): each the largest under its bound.
    int tableRepeats = 0, chartCopies = 0;

    Requests() {
        // Both sets of the chart, the table's and the greeks' positions: four portfolios, under
        // roots of one underlying.
        ChartRequest c;
        c.keepBasePrices = 0;
        c.dayStep = 7;
        c.priceStep = 0.02;
        c.shares1 = 100;
        c.shares2 = -200;
        c.set1 = makePositions(1, "IBM", error);
        c.set2 = makePositions(100001, "IBM1", error);
        chart = packetOf(c.body());

        const std::vector<PositionBytes> tablePositions = makePositions(200001, "IBM2", error);
        table50 = tableRequest(tablePositions, 50);
        table100 = tableRequest(tablePositions, 100);

        ChartRequest one = c;
        one.set2.clear();
        chartOneSet = packetOf(one.body());

        GreeksRequest g;
        g.valuationDate = kCurrentDate + 3 * 86400000.0;
        g.list = makePositions(300001, "IBM3", error);
        greeks = packetOf(g.body());
        // The smoke run skips the largest requests' cases: seconds to build them.
        if (!bench::shortestSetting()) {
            largestTables(tablePositions);
            largestCharts(one);
            g.list = repeated(g.list, kGreeksCopies);
            greeksLargest = packetOf(g.body());
            if (error.empty()) checkBounds();
        }
        if (error.empty()) record();
    }

    // The table of `levels` levels `repeats` times over and `extra` more, with its shift.
    static std::vector<char> tableRequest(const std::vector<PositionBytes>& positions, int levels, int repeats = 1,
                                          int extra = 0) {
        TableRequest t;
        t.keepBasePrices = 0;
        t.volShift = 0.1f;
        t.valuationDate = kCurrentDate + 3 * 86400000.0;
        t.shares = 100;
        for (int r = 0; r < repeats; ++r)
            for (int i = 0; i < levels; ++i) t.levels.push_back(75.0f + 50.0f * i / levels);
        t.levels.insert(t.levels.end(), extra, 100.0f);
        t.list = positions;
        return packetOf(t.body());
    }

    void largestTables(const std::vector<PositionBytes>& positions) {
        using Table = Packets::Incoming::RiskTableDataInputsPacket;
        tableRepeats = largestUnder([&](int n) { return work::riskTableWork(decode<Table>(tableRequest(positions, 50, n))); });
        tableLargest = tableRequest(positions, 50, tableRepeats);
        int extra = 1;
        while (work::riskTableWork(decode<Table>(tableRequest(positions, 50, tableRepeats, extra))) <= work::kMaxWork)
            ++extra;
        tableRefused = tableRequest(positions, 50, tableRepeats, extra);
    }

    // From the chart of one set: that set repeated up to the bound, then one position more.
    void largestCharts(ChartRequest one) {
        using Chart = Packets::Incoming::RiskChartDataPacket;
        const std::vector<PositionBytes> set = one.set1;
        chartCopies = largestUnder([&](int n) {
            one.set1 = repeated(set, n);
            return work::riskChartWork(decode<Chart>(packetOf(one.body())));
        });
        one.set1 = repeated(set, chartCopies);
        chartLargest = packetOf(one.body());
        while (work::riskChartWork(decode<Chart>(packetOf(one.body()))) <= work::kMaxWork)
            one.set1.push_back(set[one.set1.size() % set.size()]);
        chartRefused = packetOf(one.body());
    }

    // The largest requests within their bounds, the greeks' within the packet limit.
    void checkBounds() {
        using Table = Packets::Incoming::RiskTableDataInputsPacket;
        using Chart = Packets::Incoming::RiskChartDataPacket;
        if (work::riskTableWork(decode<Table>(tableLargest)) > work::kMaxWork)
            error = "the largest risk table is above its bound";
        if (work::riskChartWork(decode<Chart>(chartLargest)) > work::kMaxWork)
            error = "the largest risk chart is above its bound";
        if (greeksLargest.size() > PacketHeader::kMaxPacketSize) error = "the largest greeks request is too big";
    }

    void record() {
        Handlers::RiskChartDataHandler chartHandler;
        ThroughHandler chartRun(chartHandler, chart);
        chartCalls = benchlib::record(chartRun);
        if (chartCalls.threads.size() != 2 || !chartCalls.caller.empty())
            error = "the chart did not call from its two threads";
        ThroughHandler oneSetRun(chartHandler, chartOneSet);
        chartOneSetCalls = benchlib::record(oneSetRun);
        if (chartOneSetCalls.threads.size() != 1 || !chartOneSetCalls.caller.empty())
            error = "the chart of one set did not call from one thread";
        Handlers::RiskTableHandler tableHandler;
        ThroughHandler tableRun(tableHandler, table50);
        tableCalls = benchlib::record(tableRun);
        Handlers::GreeksByExpirationHandler greeksHandler;
        ThroughHandler greeksRun(greeksHandler, greeks);
        greeksCalls = benchlib::record(greeksRun);
        if (!tableCalls.threads.empty() || !greeksCalls.threads.empty())
            error = "the table or the greeks called from a thread of their own";
    }
};

// The requests, their positions registered and the calls of one run of each recorded; null
// (and the benchmark skipped) when that failed.
const Requests* requests(benchmark::State& state) {
    if (!benchlib::useLibrary(state)) return nullptr;
    static const Requests r;
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return nullptr;
    }
    return &r;
}

// The handler's counters: allocations per run (the library's included), the threads kept busy
// (process CPU time over the time taken) and the number of library calls per run.
void finish(benchmark::State& state, const ThroughHandler& run, std::size_t replySize, std::size_t calls) {
    if (run.reply.size() != replySize) state.SkipWithError("wrong reply size");
    if (state.iterations() > 0) state.counters["allocs"] = static_cast<double>(run.allocations) / state.iterations();
    if (run.wall > 0) state.counters["busy"] = run.cpu / run.wall;
    if (calls > 0) state.counters["calls"] = static_cast<double>(calls);
}

// ---- risk chart: both sets of 1000 positions, 21 prices, the current and seven later dates ----

// The handler (a thread per set) beside the calls of each set replayed on a thread of its own.
void BM_RiskChart_Handler(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    Handlers::RiskChartDataHandler handler;
    ThroughHandler run(handler, r->chart);
    benchlib::alternate(state, "bare_ms", benchlib::kMs, run,
                        [&] { benchmark::DoNotOptimize(benchlib::replayOnThreads(r->chartCalls)); });
    finish(state, run, 3396, r->chartCalls.count());
}
BENCHMARK(BM_RiskChart_Handler)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same work with both sets on the calling thread, beside all the calls replayed there.
void BM_RiskChart_OneThread(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    const benchlib::Calls all = r->chartCalls.all();
    benchlib::alternate(state, "bare_ms", benchlib::kMs, [&] { chartOnOneThread(r->chart); },
                        [&] { benchmark::DoNotOptimize(benchlib::replay(all)); });
}
BENCHMARK(BM_RiskChart_OneThread)->Unit(benchmark::kMillisecond)->UseManualTime();

// The two threads' gain: one thread's time over the handler's ("ratio").
void BM_RiskChart_OneThreadVsHandler(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    Handlers::RiskChartDataHandler handler;
    ThroughHandler run(handler, r->chart);
    benchlib::alternate(state, "handler_ms", benchlib::kMs, [&] { chartOnOneThread(r->chart); }, run);
    finish(state, run, 3396, r->chartCalls.count());
}
BENCHMARK(BM_RiskChart_OneThreadVsHandler)->Unit(benchmark::kMillisecond)->UseManualTime();

// The library's own gain from two threads: the calls on one thread over the calls on two.
void BM_RiskChart_BareOneThreadVsTwo(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    const benchlib::Calls all = r->chartCalls.all();
    benchlib::alternate(state, "two_threads_ms", benchlib::kMs,
                        [&] { benchmark::DoNotOptimize(benchlib::replay(all)); },
                        [&] { benchmark::DoNotOptimize(benchlib::replayOnThreads(r->chartCalls)); });
}
BENCHMARK(BM_RiskChart_BareOneThreadVsTwo)->Unit(benchmark::kMillisecond)->UseManualTime();

// What walking the records costs without calling the library.
void BM_RiskChart_ReplayOverhead(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    const benchlib::Calls all = r->chartCalls.all();
    for (auto _ : state) benchmark::DoNotOptimize(benchlib::replayNothing(all));
}
BENCHMARK(BM_RiskChart_ReplayOverhead)->Unit(benchmark::kMillisecond);

// ---- risk table: 1000 positions, 50 levels (and 100, for the allocations), a shift ----

// Arg: levels. The bare calls are those of the 50-level run.
void BM_RiskTable_Handler(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    const int levels = static_cast<int>(state.range(0));
    Handlers::RiskTableHandler handler;
    ThroughHandler run(handler, levels == 50 ? r->table50 : r->table100);
    if (levels == 50) {
        benchlib::alternate(state, "bare_ms", benchlib::kMs, run,
                            [&] { benchmark::DoNotOptimize(benchlib::replay(r->tableCalls.caller)); });
    } else {
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            run();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    finish(state, run, 36u + 144u * levels, levels == 50 ? r->tableCalls.count() : 0);
}
BENCHMARK(BM_RiskTable_Handler)->ArgName("levels")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RiskTable_ReplayOverhead(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    for (auto _ : state) benchmark::DoNotOptimize(benchlib::replayNothing(r->tableCalls.caller));
}
BENCHMARK(BM_RiskTable_ReplayOverhead)->Unit(benchmark::kMillisecond);

// ---- greeks by expiration: 1000 positions ----

void BM_GreeksByExpiration_Handler(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    Handlers::GreeksByExpirationHandler handler;
    ThroughHandler run(handler, r->greeks);
    benchlib::alternate(state, "bare_us", benchlib::kUs, run,
                        [&] { benchmark::DoNotOptimize(benchlib::replay(r->greeksCalls.caller)); });
    finish(state, run, 32u + 80u * 10, r->greeksCalls.count());
}
BENCHMARK(BM_GreeksByExpiration_Handler)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Of the handler's own cost, what reading the request alone takes.
void BM_GreeksByExpiration_DecodeOnly(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    for (auto _ : state) {
        auto request = decode<Packets::Incoming::GreeksByExpirationPacket>(r->greeks);
        benchmark::DoNotOptimize(request.m_positions.data());
    }
}
BENCHMARK(BM_GreeksByExpiration_DecodeOnly)->Unit(benchmark::kMicrosecond);

void BM_GreeksByExpiration_ReplayOverhead(benchmark::State& state) {
    const Requests* r = requests(state);
    if (!r) return;
    for (auto _ : state) benchmark::DoNotOptimize(benchlib::replayNothing(r->greeksCalls.caller));
}
BENCHMARK(BM_GreeksByExpiration_ReplayOverhead)->Unit(benchmark::kMicrosecond);

// ---- the largest requests, each beside the bare calls of the ordinary request repeated ----

// The end-to-end test that sends each family's largest request and the smallest above it.
constexpr const char* kLargestEndToEnd = "WorkBoundsE2E.TheLargestRequestOfTheSlowestPositionsIsAnsweredAndOneMoreRefused";

// 1000 positions x 50 levels x 3 columns, the levels repeated up to the weighted bound. The bare
// calls repeat the 50-level table's, its 1000 base prices included each time.
void BM_RiskTable_LargestAccepted(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, kLargestEndToEnd)) return;
    const Requests* r = requests(state);
    if (!r) return;
    Handlers::RiskTableHandler handler;
    ThroughHandler run(handler, r->tableLargest);
    benchlib::alternate(state, "bare_ms", benchlib::kMs, run,
                        [&] { benchmark::DoNotOptimize(benchlib::replay(r->tableCalls.caller, r->tableRepeats)); });
    finish(state, run, 36u + 144u * 50 * r->tableRepeats, r->tableCalls.count() * r->tableRepeats);
}
BENCHMARK(BM_RiskTable_LargestAccepted)->Unit(benchmark::kMillisecond)->UseManualTime();

// 8 dates x 21 prices x the first set's 1000 positions repeated up to the weighted bound, all in
// the first set, on one thread. The bare calls repeat those of the first set of 1000 positions
// alone.
void BM_RiskChart_LargestAccepted(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, kLargestEndToEnd)) return;
    const Requests* r = requests(state);
    if (!r) return;
    Handlers::RiskChartDataHandler handler;
    ThroughHandler run(handler, r->chartLargest);
    benchlib::alternate(state, "bare_ms", benchlib::kMs, run, [&] {
        benchmark::DoNotOptimize(benchlib::replayOnThreads(r->chartOneSetCalls, r->chartCopies));
    });
    finish(state, run, 3396, r->chartOneSetCalls.count() * r->chartCopies);
}
BENCHMARK(BM_RiskChart_LargestAccepted)->Unit(benchmark::kMillisecond)->UseManualTime();

// The greeks by expiration of the most positions a packet holds (70,000), beside the bare calls
// of 1000 positions repeated.
void BM_GreeksByExpiration_LargestRequest(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, kLargestEndToEnd)) return;
    const Requests* r = requests(state);
    if (!r) return;
    Handlers::GreeksByExpirationHandler handler;
    ThroughHandler run(handler, r->greeksLargest);
    benchlib::alternate(state, "bare_ms", benchlib::kMs, run,
                        [&] { benchmark::DoNotOptimize(benchlib::replay(r->greeksCalls.caller, kGreeksCopies)); });
    finish(state, run, 32u + 80u * 10, r->greeksCalls.count() * kGreeksCopies);
}
BENCHMARK(BM_GreeksByExpiration_LargestRequest)->Unit(benchmark::kMillisecond)->UseManualTime();

// The smallest requests above the bounds, one more level or position: read and refused.
template <class Handler>
void readAndRefused(benchmark::State& state, std::vector<char> Requests::*packet) {
    if (bench::skippedAsCoveredBy(state, kLargestEndToEnd)) return;
    const Requests* r = requests(state);
    if (!r) return;
    Handler handler;
    ThroughHandler run(handler, r->*packet);
    Logging::setSink([](const std::string&) {});
    for (auto _ : state) run();
    Logging::setSink(Logging::Sink());
    finish(state, run, 0, 0);
}

void BM_RiskTable_SmallestRefused(benchmark::State& state) {
    readAndRefused<Handlers::RiskTableHandler>(state, &Requests::tableRefused);
}
BENCHMARK(BM_RiskTable_SmallestRefused)->Unit(benchmark::kMicrosecond);

void BM_RiskChart_SmallestRefused(benchmark::State& state) {
    readAndRefused<Handlers::RiskChartDataHandler>(state, &Requests::chartRefused);
}
BENCHMARK(BM_RiskChart_SmallestRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
