// Streamed valuation end to end through loopback: the real service and library, one client with
// 2,000 registered options whose every quote packet carries all 2,000 quotes.
//   Throughput: packets as fast as the service's worker takes them (at most a few in flight)
//   for 10 s; revaluations per second = quotes sent / time until the last push with results.
//   Latency: the same at half that rate; a quote counts as pushed with the first push that
//   carries its option with that quote's underlying price or a later one.
// In the smoke run the phases last 250 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSettings.h"
#include "tests/e2e/StreamingClient.h"

namespace {

using Clock = std::chrono::steady_clock;

const auto kPhase = bench::forSetting(std::chrono::seconds(10), std::chrono::milliseconds(250));
// No push for this long: the work is done. Pushes come about every 450 ms.
const auto kQuiet = bench::forSetting(std::chrono::milliseconds(1500), std::chrono::milliseconds(700));
constexpr int kInFlight = 4;                               // packets sent but not yet taken by the worker
constexpr float kBasePrice = 100.0f;
constexpr float kPriceStep = 0.01f;  // each packet's underlying price marks its quotes

const char* const kQuotesLine = "packet type:CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv2(";

struct Push {
    Clock::time_point at;
    std::vector<e2e::PushedResult> results;
};

// Counts the quote packets the service's worker has taken, from its log.
class WorkerProgress {
public:
    explicit WorkerProgress(e2e::ServiceProcess& svc) : m_svc(svc) {}
    long taken() {
        const std::string out = m_svc.output();
        for (std::size_t at = out.find(kQuotesLine, m_scanned); at != std::string::npos;
             at = out.find(kQuotesLine, at + 1)) {
            ++m_taken;
            m_scanned = at + 1;
        }
        return m_taken;
    }

private:
    e2e::ServiceProcess& m_svc;
    std::size_t m_scanned = 0;
    long m_taken = 0;
};

class PushReader {
public:
    explicit PushReader(nettest::Client& client) : m_client(client), m_thread([this] { run(); }) {}
    ~PushReader() {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Push> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Push> out;
        out.swap(m_pushes);
        return out;
    }
    Clock::time_point lastPush() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    void run() {
        while (!m_stop) {
            std::vector<char> p;
            if (!m_client.readPacket(p, std::chrono::milliseconds(200))) continue;
            Push push{Clock::now(), {}};
            if (!e2e::parseResults(p, push.results) || push.results.empty()) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_last = push.at;
            m_pushes.push_back(std::move(push));
        }
    }
    nettest::Client& m_client;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Push> m_pushes;
    Clock::time_point m_last{};
    std::thread m_thread;
};

// Waits until a push after `since` has been followed by kQuiet without one; returns its time.
// (A short phase can end before its first push.) Gives up a minute after `since`.
Clock::time_point waitQuiet(PushReader& reader, Clock::time_point since) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto last = reader.lastPush();
        const auto now = Clock::now();
        if ((last > since && now - last > kQuiet) || now - since > std::chrono::minutes(1)) return last;
    }
}

void BM_StreamedValuationThroughLoopback(benchmark::State& state) {
    e2e::ServiceProcess svc;
    if (!svc.waitFor("\n[info]CalcDll was loaded from ")) {
        state.SkipWithError("the service runs without the library");
        return;
    }
    e2e::Market market(20, 50, 75.5f, 1.0f, 20, 14);  // 20 expiries x 50 strikes, calls and puts
    auto client = e2e::connectToService();
    if (!client || !client->connected()) {
        state.SkipWithError("no connection to the service");
        return;
    }
    client->send(e2e::settingsPacket(market, 0.05f));
    client->send(e2e::treePacket(market));
    const std::size_t options = market.options.size();
    PushReader reader(*client);
    WorkerProgress progress(svc);

    for (auto _ : state) {
        // Throughput.
        long sent = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < kPhase) {
            if (sent - progress.taken() >= kInFlight) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            client->send(e2e::quotesPacket(market, kBasePrice + kPriceStep * static_cast<float>(sent % 2)));
            ++sent;
        }
        const auto done = waitQuiet(reader, start);
        reader.take();
        const double seconds = std::chrono::duration<double>(done - start).count();
        const double rate = static_cast<double>(sent) * static_cast<double>(options) / seconds;

        // Latency at half the rate.
        const double packetsPerSecond = rate / 2.0 / static_cast<double>(options);
        const auto period = std::chrono::duration<double>(1.0 / packetsPerSecond);
        std::vector<Clock::time_point> sentAt;
        const auto halfStart = Clock::now();
        for (long k = 0; Clock::now() - halfStart < kPhase; ++k) {
            const auto due = halfStart + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(k));
            std::this_thread::sleep_until(due);
            sentAt.push_back(Clock::now());
            client->send(e2e::quotesPacket(market, kBasePrice + kPriceStep * static_cast<float>(k)));
        }
        waitQuiet(reader, halfStart);
        std::vector<long> next(options + 1, 0);  // per option id: the first packet not yet pushed
        std::vector<double> latencies;
        latencies.reserve(sentAt.size() * options);
        for (const auto& push : reader.take())
            for (const auto& r : push.results) {
                if (r.id < 1 || r.id > static_cast<long long>(options)) continue;
                const long k = std::lround((r.underlying - kBasePrice) / kPriceStep);
                for (long j = next[r.id]; j <= k && j < static_cast<long>(sentAt.size()); ++j)
                    latencies.push_back(std::chrono::duration<double, std::milli>(push.at - sentAt[j]).count());
                next[r.id] = std::max(next[r.id], k + 1);
            }
        const double expected = static_cast<double>(sentAt.size()) * static_cast<double>(options);
        std::sort(latencies.begin(), latencies.end());
        const double within = static_cast<double>(std::upper_bound(latencies.begin(), latencies.end(), 600.0) -
                                                  latencies.begin());
        auto percentile = [&](double p) {
            if (latencies.empty()) return 0.0;
            return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
        };

        state.counters["revaluations_per_s"] = rate;
        state.counters["throughput_packets"] = static_cast<double>(sent);
        state.counters["half_rate_packets"] = static_cast<double>(sentAt.size());
        state.counters["latency_p50_ms"] = percentile(0.50);
        state.counters["latency_p99_ms"] = percentile(0.99);
        state.counters["latency_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
        state.counters["pushed_within_600ms_pct"] = expected > 0 ? 100.0 * within / expected : 0.0;
        state.counters["never_pushed_pct"] =
            expected > 0 ? 100.0 * (expected - static_cast<double>(latencies.size())) / expected : 0.0;
    }
}

}  // namespace

BENCHMARK(BM_StreamedValuationThroughLoopback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
