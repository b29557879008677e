// The risk chart, the risk table and the greeks by expiration through their handlers, beside the
// bare cost of the library calls each makes, measured in the same run.
//
// The library is stood in for by closed forms of realistic cost: Black-Scholes-Merton values and
// greeks (tests/service/FakePricing.h) and a time to expiry that looks the option up in a hash
// map and converts the moment to local time, as the library's does. The bare cost replays the
// exact calls one handler run made (recorded once, with their arguments) straight into those
// functions; BM_*_ReplayOverhead replays the same records into functions that do nothing, which
// is what the replay itself costs on top of the calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "calc/Calculations.h"
#include "handlers/RiskHandlers.h"
#include "tests/service/FakeCalcDll.h"
#include "tests/service/FakePricing.h"
#include "tests/service/RiskTestSupport.h"

// ---- allocations, counted on every thread ----

// The replacements below pair malloc with free themselves; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace risktest;

const double kCurrentDate = 1.7e12;  // ms
const int kPositions = 1000;

// ---- the stand-in library ----

std::unordered_map<long long, double> g_expirySeconds;  // filled before any benchmark runs
// Whether the time to expiry converts the moment to local time, as the library's does. The C
// library serialises concurrent conversions on one lock; the chart benchmarks run both ways.
bool g_localTime = true;

double weightedYears(long long id, const double& seconds) {
    const auto it = g_expirySeconds.find(id);
    if (it == g_expirySeconds.end()) return 0.0;
    if (g_localTime) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        benchmark::DoNotOptimize(local);
    }
    const double years = (it->second - seconds) / (365.0 * 86400.0);
    return years > 0.0 ? years : 0.0;
}

// ---- recording the calls of one run ----

struct Call {
    enum Kind : std::uint8_t { Theo, Greeks, Years } kind;
    char right = 0, style = 0;
    bool european = false, dividend = false;
    int model = 0, nonStandard = 0;
    long long id = 0;
    double S = 0, X = 0, T = 0, r = 0, b = 0, v = 0, amount = 0, time = 0;
};
using Calls = std::vector<Call>;
thread_local Calls* t_recording = nullptr;

double recordTheo(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                  const double& T, const double& r, const double& b, const double& v,
                  const std::vector<double>& amounts, const std::vector<double>& times) {
    Call c{Call::Theo};
    c.model = model, c.european = european, c.nonStandard = nonStandard, c.right = right;
    c.S = S, c.X = X, c.T = T, c.r = r, c.b = b, c.v = v;
    if ((c.dividend = !amounts.empty())) c.amount = amounts[0], c.time = times[0];
    t_recording->push_back(c);
    return fakepricing::theoPrice(model, european, nonStandard, right, S, X, T, r, b, v, amounts, times);
}

void recordGreeks(char style, int nonStandard, char right, const double& S, const double& r, const double& b,
                  const double& T, const double& v, const double& X, int model, const std::vector<double>& amounts,
                  const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                  double& gamma) {
    Call c{Call::Greeks};
    c.style = style, c.nonStandard = nonStandard, c.right = right, c.model = model;
    c.S = S, c.X = X, c.T = T, c.r = r, c.b = b, c.v = v;
    if ((c.dividend = !amounts.empty())) c.amount = amounts[0], c.time = times[0];
    t_recording->push_back(c);
    fakepricing::greeks(style, nonStandard, right, S, r, b, T, v, X, model, amounts, times, vega, theta, rho, delta,
                        gamma);
}

double recordYears(long long id, const double& seconds) {
    Call c{Call::Years};
    c.id = id, c.S = seconds;
    t_recording->push_back(c);
    return weightedYears(id, seconds);
}

void bindRecording() {
    CMqnCalcDllTestAccess::calcTheoPrice(recordTheo);
    CMqnCalcDllTestAccess::calcGreeks(recordGreeks);
    CMqnCalcDllTestAccess::weightedTimeToExpiration(recordYears);
}

void bindStandIns() {
    CMqnCalcDllTestAccess::calcTheoPrice(fakepricing::theoPrice);
    CMqnCalcDllTestAccess::calcGreeks(fakepricing::greeks);
    CMqnCalcDllTestAccess::weightedTimeToExpiration(weightedYears);
}

// The recorded calls straight into the stand-ins (or, for the overhead, into nothing).
template <bool kCall>
double replay(const Calls& calls) {
    std::vector<double> amounts, times;
    amounts.reserve(1);
    times.reserve(1);
    double sum = 0;
    for (const Call& c : calls) {
        amounts.clear();
        times.clear();
        if (c.dividend) amounts.push_back(c.amount), times.push_back(c.time);
        if (!kCall) {
            benchmark::DoNotOptimize(c);
            continue;
        }
        switch (c.kind) {
        case Call::Theo:
            sum += fakepricing::theoPrice(c.model, c.european, c.nonStandard, c.right, c.S, c.X, c.T, c.r, c.b, c.v,
                                          amounts, times);
            break;
        case Call::Greeks: {
            double vega, theta, rho, delta, gamma;
            fakepricing::greeks(c.style, c.nonStandard, c.right, c.S, c.r, c.b, c.T, c.v, c.X, c.model, amounts,
                                times, vega, theta, rho, delta, gamma);
            sum += vega + theta + rho + delta + gamma;
            break;
        }
        case Call::Years:
            sum += weightedYears(c.id, c.S);
            break;
        }
    }
    return sum;
}

// ---- the requests ----

// 1000 positions over ten expiries from a week to two years, 25 strikes each, calls and puts,
// models 2 and 4, a dividend on every other expiry.
std::vector<PositionBytes> makePositions(std::int64_t firstId) {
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
        g_expirySeconds[p.id] = kCurrentDate / 1000.0 + years * 365 * 86400;
    }
    // In no particular order, as a portfolio is listed: the calculations sort their own.
    std::shuffle(list.begin(), list.end(), std::mt19937(static_cast<unsigned>(firstId)));
    return list;
}

std::vector<char> packetOf(const Bytes& body) {
    std::vector<char> packet(28, '\0');
    packet.insert(packet.end(), body.data().begin(), body.data().end());
    return packet;
}

struct Requests {
    std::vector<char> chart, greeks;
    std::vector<char> table50, table100;
    Calls chartSet1, chartSet2, table, greeksCalls;

    Requests() {
        ChartRequest c;
        c.keepBasePrices = 0;
        c.dayStep = 7;
        c.priceStep = 0.02;
        c.shares1 = 100;
        c.shares2 = -200;
        c.set1 = makePositions(1);
        c.set2 = makePositions(100001);
        chart = packetOf(c.body());

        auto tableRequest = [](int levels) {
            TableRequest t;
            t.keepBasePrices = 0;
            t.volShift = 0.1f;
            t.valuationDate = kCurrentDate + 3 * 86400000.0;
            t.shares = 100;
            for (int i = 0; i < levels; ++i) t.levels.push_back(75.0f + 50.0f * i / levels);
            t.list = makePositions(200001);
            return packetOf(t.body());
        };
        table50 = tableRequest(50);
        table100 = tableRequest(100);

        GreeksRequest g;
        g.valuationDate = kCurrentDate + 3 * 86400000.0;
        g.list = makePositions(300001);
        greeks = packetOf(g.body());

        record();
        bindStandIns();
    }

    template <class Packet>
    static Packet decode(const std::vector<char>& packet) {
        RequestStream in(packet.data(), packet.size());
        in.seekg(28);
        Packet p;
        p.init(in);
        return p;
    }

    void record() {
        bindRecording();
        Calculations& calcs = Calculations::instance();
        {
            auto request = decode<Packets::Incoming::RiskChartDataPacket>(chart);
            Packets::Outgoing::RiskChartResult result;
            t_recording = &chartSet1;
            calcs.calcPoints(request, result.m_points1.data(), false);
            t_recording = &chartSet2;
            calcs.calcPoints(request, result.m_points2.data(), true);
        }
        {
            auto request = decode<Packets::Incoming::RiskTableDataInputsPacket>(table50);
            Packets::Outgoing::RiskTableResult result;
            t_recording = &table;
            calcs.calc(request, result);
        }
        {
            auto request = decode<Packets::Incoming::GreeksByExpirationPacket>(greeks);
            Packets::Outgoing::GreeksByExpirationResult result;
            t_recording = &greeksCalls;
            calcs.calc(request, result);
        }
        t_recording = nullptr;
    }
};

Requests& requests() {
    static Requests r;
    return r;
}

void throughHandler(benchmark::State& state, Handlers::BaseHandler& handler, const std::vector<char>& packet,
                    std::size_t replySize) {
    const std::vector<char> id(16, '\x5a');
    std::vector<char> reply;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        RequestStream in(packet.data(), packet.size());
        in.seekg(28);
        reply.clear();
        handler.handle(in, reply, id);
        benchmark::DoNotOptimize(reply.data());
    }
    if (reply.size() != replySize) state.SkipWithError("wrong reply size");
    state.counters["allocs"] = static_cast<double>(g_allocations.load() - before) / state.iterations();
}

void bareCalls(benchmark::State& state, const Calls& calls) {
    for (auto _ : state) benchmark::DoNotOptimize(replay<true>(calls));
    state.counters["calls"] = static_cast<double>(calls.size());
}

void replayOverhead(benchmark::State& state, const Calls& calls) {
    for (auto _ : state) benchmark::DoNotOptimize(replay<false>(calls));
}

// ---- risk chart ----

// Arg: 1 when the time to expiry converts to local time, 0 when it does not.
void chartArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("localtime")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

struct LocalTimeScope {
    explicit LocalTimeScope(const benchmark::State& state) { g_localTime = state.range(0) != 0; }
    ~LocalTimeScope() { g_localTime = true; }
};

void BM_RiskChart_Handler(benchmark::State& state) {
    LocalTimeScope localTime(state);
    Handlers::RiskChartDataHandler handler;
    throughHandler(state, handler, requests().chart, 3396);
}
BENCHMARK(BM_RiskChart_Handler)->Apply(chartArgs);

// The same work, both sets one after the other on the calling thread.
void BM_RiskChart_OneThread(benchmark::State& state) {
    LocalTimeScope localTime(state);
    const std::vector<char> id(16, '\x5a');
    Calculations& calcs = Calculations::instance();
    for (auto _ : state) {
        auto request = Requests::decode<Packets::Incoming::RiskChartDataPacket>(requests().chart);
        Packets::Outgoing::RiskChartResult result;
        calcs.calcPoints(request, result.m_points1.data(), false);
        calcs.calcPoints(request, result.m_points2.data(), true);
        result.m_shares2 = request.m_shares2;
        std::vector<char> reply;
        result.serialize(reply, id);
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_RiskChart_OneThread)->Apply(chartArgs);

// The calls of each set on a thread of its own, as the handler makes them.
void BM_RiskChart_BareCalls_TwoThreads(benchmark::State& state) {
    LocalTimeScope localTime(state);
    const Requests& r = requests();
    for (auto _ : state) {
        double one = 0, two = 0;
        std::thread a([&] { one = replay<true>(r.chartSet1); });
        std::thread b([&] { two = replay<true>(r.chartSet2); });
        a.join();
        b.join();
        benchmark::DoNotOptimize(one + two);
    }
    state.counters["calls"] = static_cast<double>(r.chartSet1.size() + r.chartSet2.size());
}
BENCHMARK(BM_RiskChart_BareCalls_TwoThreads)->Apply(chartArgs);

void BM_RiskChart_BareCalls_OneThread(benchmark::State& state) {
    LocalTimeScope localTime(state);
    const Requests& r = requests();
    for (auto _ : state) benchmark::DoNotOptimize(replay<true>(r.chartSet1) + replay<true>(r.chartSet2));
}
BENCHMARK(BM_RiskChart_BareCalls_OneThread)->Apply(chartArgs);

void BM_RiskChart_ReplayOverhead(benchmark::State& state) {
    const Requests& r = requests();
    for (auto _ : state) benchmark::DoNotOptimize(replay<false>(r.chartSet1) + replay<false>(r.chartSet2));
}
BENCHMARK(BM_RiskChart_ReplayOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- risk table: 1000 positions, 50 levels (and 100, for the allocations), a shift ----

void BM_RiskTable_Handler(benchmark::State& state) {
    Handlers::RiskTableHandler handler;
    const int levels = static_cast<int>(state.range(0));
    throughHandler(state, handler, levels == 50 ? requests().table50 : requests().table100, 36u + 144u * levels);
}
BENCHMARK(BM_RiskTable_Handler)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RiskTable_BareCalls(benchmark::State& state) { bareCalls(state, requests().table); }
BENCHMARK(BM_RiskTable_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RiskTable_ReplayOverhead(benchmark::State& state) { replayOverhead(state, requests().table); }
BENCHMARK(BM_RiskTable_ReplayOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- greeks by expiration: 1000 positions ----

void BM_GreeksByExpiration_Handler(benchmark::State& state) {
    Handlers::GreeksByExpirationHandler handler;
    throughHandler(state, handler, requests().greeks, 32u + 80u * 10);
}
BENCHMARK(BM_GreeksByExpiration_Handler)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Of the handler's own cost, what reading the request alone takes.
void BM_GreeksByExpiration_DecodeOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto request = Requests::decode<Packets::Incoming::GreeksByExpirationPacket>(requests().greeks);
        benchmark::DoNotOptimize(request.m_positions.data());
    }
}
BENCHMARK(BM_GreeksByExpiration_DecodeOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GreeksByExpiration_BareCalls(benchmark::State& state) { bareCalls(state, requests().greeksCalls); }
BENCHMARK(BM_GreeksByExpiration_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GreeksByExpiration_ReplayOverhead(benchmark::State& state) { replayOverhead(state, requests().greeksCalls); }
BENCHMARK(BM_GreeksByExpiration_ReplayOverhead)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
