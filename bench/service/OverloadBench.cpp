// The real service and library under a client that sends more than they can do, through loopback.
//   Quote storm: 10,000 options quoted in version-3 packets as fast as the service takes them;
//   the service's peak memory, the time from the last quote to the push of its results and to
//   the last push, the quotes taken per second and the revaluations done per second (posts less
//   those the library merged into a waiting revaluation, summed from its log, until the last push).
//   Delivery formulas: resident memory grown by 1,000 requests that each name a new underlying.
// In the smoke run the storm lasts 1 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/BenchSettings.h"
#include "tests/common/Polling.h"
#include "tests/e2e/QuoteStorm.h"

namespace {

const auto kStorm = bench::forSetting(std::chrono::seconds(60), std::chrono::seconds(1));
constexpr auto kDrainLimit = std::chrono::seconds(120);
// No push for this long: nothing is left to value (pushes come every 450 ms).
constexpr auto kQuiet = std::chrono::milliseconds(1500);
// The library logs merges at most every 10 s: a quiet period this long, then one more packet,
// bring the last count out.
const auto kLastMergeLine = bench::forSetting(std::chrono::seconds(11), std::chrono::seconds(0));

void BM_QuoteStorm(benchmark::State& state) {
    e2e::ServiceProcess svc;
    const e2e::Market market = e2e::stormMarket();
    std::string failure;
    const auto client = e2e::startMarket(svc, market, failure);
    if (!client) {
        state.SkipWithError(failure.c_str());
        return;
    }
    e2e::MarkedPushes pushes(*client, market.options.size(), 100.0f, 0.005f);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const e2e::StormFigures f = e2e::runStorm(svc, *client, market, pushes, kStorm, kDrainLimit);
        // The work is done when the pushes stop: the last quotes are valued first (every
        // revaluation values the newest quote), posts queued before them still run after.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() - pushes.lastPush() < kQuiet && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double busySeconds = std::chrono::duration<double>(pushes.lastPush() - start).count();
        std::this_thread::sleep_for(kLastMergeLine);
        client->send(e2e::quotesPacketV3(market, pushes.price(f.packets)));
        pushes.waitCovered(f.packets, kDrainLimit);
        const double posts = static_cast<double>(f.packets) * static_cast<double>(market.options.size() + 1);
        const double merged = static_cast<double>(e2e::mergedPosts(svc.output()));
        state.counters["quotes_per_s"] =
            static_cast<double>(f.packets) * static_cast<double>(market.options.size()) / f.stormSeconds;
        state.counters["revaluations_per_s"] = (posts - merged) / busySeconds;
        state.counters["merged_pct"] = posts > 0 ? 100.0 * merged / posts : 0.0;
        state.counters["last_quote_to_push_s"] = f.drainSeconds;
        state.counters["last_quote_to_last_push_s"] = busySeconds - f.stormSeconds;
        state.counters["peak_rss_mb"] = static_cast<double>(f.peakRssKb) / 1024.0;
        state.counters["start_rss_mb"] = static_cast<double>(f.startRssKb) / 1024.0;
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
        testaid::eventually(
            [&] {
                const std::string out = svc.output();
                long seen = 0;
                for (std::size_t at = out.find(last); at != std::string::npos; at = out.find(last, at + 1)) ++seen;
                return seen >= requests;
            },
            std::chrono::seconds(60));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long after = e2e::procStatusKb(svc.pid(), "VmRSS");
        state.counters["rss_growth_mb"] = static_cast<double>(after - before) / 1024.0;
        state.counters["per_request_kb"] = static_cast<double>(after - before) / requests;
    }
}

}  // namespace

BENCHMARK(BM_QuoteStorm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DeliveryFormulasNamingNewUnderlyings)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
