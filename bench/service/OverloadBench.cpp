// The real service and library under a client that sends more than they can do, through loopback.
//   Quote storm: 10,000 options quoted in version-3 packets as fast as the service takes them;
//   the service's peak memory, the time from the last quote to the push of its results and to
//   the last push, the quotes taken per second and the revaluations done per second (posts less
//   those the library merged into a waiting revaluation, summed from its log, until the last push).
//   Ready-made storm: one packet of 5,000 index quotes, built once and sent again and again (the
//   client outruns the service), then one packet of other quotes; the time from that last packet
//   to the push of its results everywhere and to the worker taking it, the service's peak memory,
//   the quotes taken and the revaluations done per second.
//   Delivery formulas: resident memory grown by 1,000 requests that each name a new underlying.
// The smoke run skips the storms, which end-to-end tests run. With TQR_BENCH_BEFORE_DIR naming another build's bin
// directory, both storms also run on the service there, for before-and-after figures in one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSettings.h"
#include "tests/common/Polling.h"
#include "tests/e2e/QuoteStorm.h"

namespace {

constexpr auto kStorm = std::chrono::seconds(60);
constexpr auto kDrainLimit = std::chrono::seconds(120);
// No push for this long: nothing is left to value (pushes come every 450 ms).
constexpr auto kQuiet = std::chrono::milliseconds(1500);
// The library logs merges at most every 10 s: a quiet period this long, then one more packet,
// bring the last count out.
constexpr auto kLastMergeLine = std::chrono::seconds(11);

// A client of a service started from binDir once the market's settings and tree are sent; null,
// the benchmark skipped, when that fails.
std::unique_ptr<nettest::Client> startOrSkip(benchmark::State& state, e2e::ServiceProcess& svc,
                                             const e2e::Market& market) {
    std::string failure;
    auto client = e2e::startMarket(svc, market, failure);
    if (!client) state.SkipWithError(failure.c_str());
    return client;
}

// The work is done when the pushes stop: the last quotes are valued first (every revaluation
// values the newest quote), posts queued before them still run after. The seconds from start
// to the last push.
double secondsToLastPush(e2e::MarkedPushes& pushes, e2e::StormClock::time_point start) {
    const auto giveUp = e2e::StormClock::now() + std::chrono::minutes(10);
    while (e2e::StormClock::now() - pushes.lastPush() < kQuiet && e2e::StormClock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::chrono::duration<double>(pushes.lastPush() - start).count();
}

// The counters both storms report. The library's count of merged posts comes out after a quiet
// period and one more packet, which `another` sends; `mark` is that packet's.
void stormCounters(benchmark::State& state, e2e::ServiceProcess& svc, e2e::MarkedPushes& pushes,
                   const e2e::Market& market, const e2e::StormFigures& f, double posts, double busySeconds,
                   long mark, const std::vector<char>& another, nettest::Client& client) {
    std::this_thread::sleep_for(kLastMergeLine);
    client.send(another);
    pushes.waitCovered(mark, kDrainLimit);
    const double merged = static_cast<double>(e2e::mergedPosts(svc.output()));
    state.counters["quotes_per_s"] =
        static_cast<double>(f.packets) * static_cast<double>(market.options.size()) / f.stormSeconds;
    state.counters["revaluations_per_s"] = (posts - merged) / busySeconds;
    state.counters["merged_pct"] = posts > 0 ? 100.0 * merged / posts : 0.0;
    state.counters["peak_rss_mb"] = static_cast<double>(f.peakRssKb) / 1024.0;
    state.counters["start_rss_mb"] = static_cast<double>(f.startRssKb) / 1024.0;
}

void BM_QuoteStorm(benchmark::State& state, const std::string& binDir) {
    if (bench::skippedAsCoveredBy(state, "QuoteStorm.MemoryStaysBoundedAndTheLastQuotesAreValuedWithinSeconds")) return;
    e2e::ServiceProcess svc(binDir);
    const e2e::Market market = e2e::stormMarket();
    const auto client = startOrSkip(state, svc, market);
    if (!client) return;
    e2e::MarkedPushes pushes(*client, market.options.size(), 100.0f, 0.005f);
    for (auto _ : state) {
        const auto start = e2e::StormClock::now();
        const e2e::StormFigures f = e2e::runStorm(svc, *client, market, pushes, kStorm, kDrainLimit);
        const double busySeconds = secondsToLastPush(pushes, start);
        // Every packet moves the underlying.
        const double posts = static_cast<double>(f.packets) * static_cast<double>(market.options.size() + 1);
        stormCounters(state, svc, pushes, market, f, posts, busySeconds, f.packets,
                      e2e::quotesPacketV3(market, pushes.price(f.packets)), *client);
        state.counters["last_quote_to_push_s"] = f.drainSeconds;
        state.counters["last_quote_to_last_push_s"] = busySeconds - f.stormSeconds;
    }
}

// How often a text stands in the log.
long occurrences(const std::string& log, const std::string& text) {
    long seen = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
    return seen;
}

// Notes when the service's log first holds a text `target` times (target 0: not yet known).
class LogCount {
public:
    LogCount(e2e::ServiceProcess& svc, std::string text)
        : m_svc(svc), m_text(std::move(text)), m_thread([this] { run(); }) {}
    ~LogCount() {
        m_stop = true;
        m_thread.join();
    }
    void expect(long target) { m_target = target; }
    // Seconds from `from` to when the count was reached; -1 if it never was.
    double secondsAfter(e2e::StormClock::time_point from) const {
        return m_reached ? std::chrono::duration<double>(m_at - from).count() : -1.0;
    }

private:
    // Reads only what is new each time, so that the service never waits on its log.
    void run() {
        std::size_t offset = 0;
        long seen = 0;
        while (!m_stop && !m_reached) {
            const std::string fresh = m_svc.outputFrom(offset);
            if (fresh.size() >= m_text.size()) {
                seen += occurrences(fresh, m_text);
                // The text may straddle this look and the next.
                offset += fresh.size() - (m_text.size() - 1);
            }
            const long target = m_target.load();
            if (target > 0 && seen >= target) {
                m_at = e2e::StormClock::now();
                m_reached = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    e2e::ServiceProcess& m_svc;
    const std::string m_text;
    std::atomic<long> m_target{0};
    std::atomic<bool> m_stop{false}, m_reached{false};
    e2e::StormClock::time_point m_at{};
    std::thread m_thread;
};

void BM_ReadyMadeQuoteStorm(benchmark::State& state, const std::string& binDir) {
    if (bench::skippedAsCoveredBy(state, "QuoteStorm.AReadyMadePacketSentInALoopHasItsLastQuotesPushedSoonAfterTheLastPacket"))
        return;
    e2e::ServiceProcess svc(binDir);
    const e2e::Market market = e2e::indexMarket();
    const auto client = startOrSkip(state, svc, market);
    if (!client) return;
    e2e::MarkedPushes pushes(*client, market.options.size(), 100.0f, 0.005f, e2e::readyMadeMark);
    for (auto _ : state) {
        LogCount worker(svc, "packet type:CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv3");
        const auto start = e2e::StormClock::now();
        e2e::StormClock::time_point lastSent{};
        const e2e::StormFigures f =
            e2e::runReadyMadeStorm(svc, *client, market, pushes, kStorm, kDrainLimit, [&](long packets) {
                lastSent = e2e::StormClock::now();
                worker.expect(packets);
            });
        const double busySeconds = secondsToLastPush(pushes, start);
        // The underlying's price never moves: it is posted once, at the first packet.
        const double posts = static_cast<double>(f.packets) * static_cast<double>(market.options.size()) + 1.0;
        stormCounters(state, svc, pushes, market, f, posts, busySeconds, 2,
                      e2e::quotesPacketV3(market, 100.0f, e2e::readyMadeVolatility(2)), *client);
        state.counters["last_packet_to_push_s"] = f.drainSeconds;
        state.counters["last_packet_to_worker_s"] = worker.secondsAfter(lastSent);
    }
}

// SET_DELIVERY_FORMULA: one new underlying with one component per request.
std::vector<char> deliveryFormula(int n) {
    packets_test::Bytes b;
    const std::string symbol = "U" + std::to_string(n);
    b.str(symbol).str(symbol + "1").f64(10.0).i32(1).str("C" + std::to_string(n)).f64(100.0);
    return e2e::packet(265, b);
}

void BM_DeliveryFormulasNamingNewUnderlyings(benchmark::State& state) {
    e2e::ServiceProcess svc;
    if (!svc.waitFor("\n[info]CalcDll was loaded from ")) {
        state.SkipWithError("the service runs without the library");
        return;
    }
    auto client = e2e::connectToService();
    if (!client || !client->connected()) {
        state.SkipWithError("no connection to the service");
        return;
    }
    const int requests = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long before = e2e::procStatusKb(svc.pid(), "VmRSS");
        for (int n = 0; n < requests; ++n) client->send(deliveryFormula(n));
        // Done once the worker has taken the last one.
        const std::string last = "packet type:SET_DELIVERY_FORMULA";
        testaid::eventually([&] { return occurrences(svc.output(), last) >= requests; }, std::chrono::seconds(60));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long after = e2e::procStatusKb(svc.pid(), "VmRSS");
        state.counters["rss_growth_mb"] = static_cast<double>(after - before) / 1024.0;
        state.counters["per_request_kb"] = static_cast<double>(after - before) / requests;
    }
}

}  // namespace

// Each storm on this build's service, then on the one of TQR_BENCH_BEFORE_DIR when it is set.
const bool g_stormsRegistered = [] {
    std::vector<std::pair<std::string, std::string>> builds{{"", e2e::kBinDir}};
    if (!bench::beforeBinDir().empty()) builds.emplace_back("/before", bench::beforeBinDir());
    for (const auto& build : builds) {
        benchmark::RegisterBenchmark(("BM_QuoteStorm" + build.first).c_str(), BM_QuoteStorm, build.second)
            ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_ReadyMadeQuoteStorm" + build.first).c_str(), BM_ReadyMadeQuoteStorm,
                                     build.second)
            ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    }
    return true;
}();

BENCHMARK(BM_DeliveryFormulasNamingNewUnderlyings)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
