// Streamed valuation end to end through loopback: the real service and library, one client.
// The market is 120 underlyings of 2,000 options each (20 expiries x 50 strikes, calls and
// puts, the market the library's streaming benchmark prices); each quote packet carries one
// underlying and its 2,000 quotes, the underlyings in turn, and the underlying's price marks the
// packet, so that each pushed result tells which packet's quote it valued.
//   Throughput: for 10 s, packets as fast as the service values them, with at most kInFlight
//   packets sent and not yet valued everywhere (known from the pushes). That is fewer than the
//   underlyings, so no option ever has two quotes waiting: every quote is one revaluation, never
//   merged into a waiting one. Revaluations per second = quotes sent / time until the last one
//   was valued and pushed.
//   Latency: the same packets at half that rate for 10 s; a quote counts as pushed with the first
//   push that carries its option with that quote's underlying price or a later one.
// In the smoke run the phases last 250 ms, on 4 underlyings.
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
const int kUnderlyings = bench::forSetting(120, 4);
// Enough to keep the threads busy between two pushes (450 ms apart), fewer than the underlyings.
const int kInFlight = kUnderlyings * 3 / 4;
constexpr float kBasePrice = 100.0f;
constexpr float kPriceStep = 0.01f;  // one step per round of the underlyings
constexpr auto kGiveUp = std::chrono::minutes(1);

struct Push {
    Clock::time_point at;
    std::vector<e2e::PushedResult> results;
};

// The markets, ids one after the other; roots of letters only ("AA", "AB", ...), since a root
// names its underlying up to its first digit.
std::vector<e2e::Market> makeMarkets(int count) {
    std::vector<e2e::Market> markets;
    long long firstId = 1;
    for (int u = 0; u < count; ++u) {
        markets.emplace_back(20, 50, 75.5f, 1.0f, 20, 14, firstId);
        e2e::Market& m = markets.back();
        m.symbol = std::string(1, static_cast<char>('A' + u / 26)) + static_cast<char>('A' + u % 26);
        m.root = m.symbol;
        firstId += static_cast<long long>(m.options.size());
    }
    return markets;
}

// The underlying and the place of an option among its options: every market has as many.
bool locate(const std::vector<e2e::Market>& markets, long long id, std::size_t& u, std::size_t& i) {
    const long long perMarket = static_cast<long long>(markets.front().options.size());
    if (id < 1 || id > perMarket * static_cast<long long>(markets.size())) return false;
    u = static_cast<std::size_t>((id - 1) / perMarket);
    i = static_cast<std::size_t>((id - 1) % perMarket);
    return true;
}

// Packet k quotes underlying k mod U in round k / U.
struct PacketOrder {
    int underlyings;
    int underlying(long k) const { return static_cast<int>(k % underlyings); }
    long round(long k) const { return k / underlyings; }
    float price(long k) const { return kBasePrice + kPriceStep * static_cast<float>(round(k)); }
};

// Reads the pushes on its own thread: keeps them for the latency count, and per option the
// latest round valued, so that the sender knows which packets were valued everywhere.
class PushReader {
public:
    PushReader(nettest::Client& client, const std::vector<e2e::Market>& markets)
        : m_client(client), m_markets(markets), m_rounds(markets.size()) {
        for (std::size_t u = 0; u < markets.size(); ++u) m_rounds[u].assign(markets[u].options.size(), -1);
        m_thread = std::thread([this] { run(); });
    }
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
    // Whether every option of the packet's underlying was valued with its quote or a later one.
    bool valued(const PacketOrder& order, long k) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<long>& rounds = m_rounds[static_cast<std::size_t>(order.underlying(k))];
        return *std::min_element(rounds.begin(), rounds.end()) >= order.round(k);
    }

private:
    void run() {
        while (!m_stop) {
            std::vector<char> p;
            if (!m_client.readPacket(p, std::chrono::milliseconds(200))) continue;
            Push push{Clock::now(), {}};
            if (!e2e::parseResults(p, push.results) || push.results.empty()) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& r : push.results) {
                std::size_t u = 0, i = 0;
                if (!locate(m_markets, r.id, u, i)) continue;
                long& seen = m_rounds[u][i];
                seen = std::max(seen, std::lround((r.underlying - kBasePrice) / kPriceStep));
            }
            m_pushes.push_back(std::move(push));
        }
    }
    nettest::Client& m_client;
    const std::vector<e2e::Market>& m_markets;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Push> m_pushes;
    std::vector<std::vector<long>> m_rounds;  // per underlying, per option
    std::thread m_thread;
};

// Waits until every packet before `end` was valued everywhere; returns when that was seen.
Clock::time_point waitValued(PushReader& reader, const PacketOrder& order, long first, long end) {
    const auto giveUp = Clock::now() + kGiveUp;
    for (long k = first; k < end && Clock::now() < giveUp;) {
        if (reader.valued(order, k)) {
            ++k;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Clock::now();
}

struct Latencies {
    std::vector<double> ms;
    double expected = 0;
};

// Per quote of the packets [first, first + sentAt.size()): the first push that valued it.
Latencies latenciesOf(const std::vector<Push>& pushes, const std::vector<e2e::Market>& markets,
                      const PacketOrder& order, long first, const std::vector<Clock::time_point>& sentAt) {
    Latencies out;
    const long end = first + static_cast<long>(sentAt.size());
    std::vector<std::vector<long>> next(markets.size());  // per option: its next packet not yet pushed
    for (std::size_t u = 0; u < markets.size(); ++u) {
        long k = first;
        while (order.underlying(k) != static_cast<int>(u)) ++k;
        next[u].assign(markets[u].options.size(), k);
        for (; k < end; k += order.underlyings) out.expected += static_cast<double>(markets[u].options.size());
    }
    for (const Push& push : pushes)
        for (const auto& r : push.results) {
            std::size_t u = 0, i = 0;
            if (!locate(markets, r.id, u, i)) continue;
            const long round = std::lround((r.underlying - kBasePrice) / kPriceStep);
            for (long& k = next[u][i]; k < end && order.round(k) <= round; k += order.underlyings)
                out.ms.push_back(std::chrono::duration<double, std::milli>(push.at - sentAt[k - first]).count());
        }
    std::sort(out.ms.begin(), out.ms.end());
    return out;
}

void BM_StreamedValuationThroughLoopback(benchmark::State& state) {
    e2e::ServiceProcess svc;
    if (!svc.waitFor("\n[info]CalcDll was loaded from ")) {
        state.SkipWithError("the service runs without the library");
        return;
    }
    const std::vector<e2e::Market> markets = makeMarkets(kUnderlyings);
    auto client = e2e::connectToService();
    if (!client || !client->connected()) {
        state.SkipWithError("no connection to the service");
        return;
    }
    for (const e2e::Market& m : markets) {
        client->send(e2e::settingsPacket(m, 0.05f));
        client->send(e2e::treePacket(m));
    }
    const PacketOrder order{kUnderlyings};
    const double quotesPerPacket = static_cast<double>(markets.front().options.size());
    PushReader reader(*client, markets);
    auto send = [&](long k) {
        client->send(e2e::quotesPacket(markets[static_cast<std::size_t>(order.underlying(k))], order.price(k)));
    };
    // One round first: registration done, every option valued once.
    long next = 0;
    for (; next < kUnderlyings; ++next) send(next);
    waitValued(reader, order, 0, next);
    reader.take();

    for (auto _ : state) {
        // Throughput.
        const long first = next;
        long valued = first;
        const auto start = Clock::now();
        while (Clock::now() - start < kPhase) {
            while (valued < next && reader.valued(order, valued)) ++valued;
            if (next - valued >= kInFlight) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            send(next++);
        }
        const auto done = waitValued(reader, order, valued, next);
        reader.take();
        const double seconds = std::chrono::duration<double>(done - start).count();
        const double rate = static_cast<double>(next - first) * quotesPerPacket / seconds;

        // Latency at half the rate.
        const auto period = std::chrono::duration<double>(2.0 * quotesPerPacket / rate);
        std::vector<Clock::time_point> sentAt;
        const long halfFirst = next;
        const auto halfStart = Clock::now();
        for (long i = 0; Clock::now() - halfStart < kPhase; ++i) {
            std::this_thread::sleep_until(halfStart + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i)));
            sentAt.push_back(Clock::now());
            send(next++);
        }
        waitValued(reader, order, halfFirst, next);
        const Latencies l = latenciesOf(reader.take(), markets, order, halfFirst, sentAt);
        const double within =
            static_cast<double>(std::upper_bound(l.ms.begin(), l.ms.end(), 600.0) - l.ms.begin());
        auto percentile = [&](double p) {
            if (l.ms.empty()) return 0.0;
            return l.ms[std::min(l.ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(l.ms.size())))];
        };

        state.counters["revaluations_per_s"] = rate;
        state.counters["throughput_packets"] = static_cast<double>(halfFirst - first);
        state.counters["half_rate_packets"] = static_cast<double>(sentAt.size());
        state.counters["latency_p50_ms"] = percentile(0.50);
        state.counters["latency_p99_ms"] = percentile(0.99);
        state.counters["latency_max_ms"] = l.ms.empty() ? 0.0 : l.ms.back();
        state.counters["pushed_within_600ms_pct"] = l.expected > 0 ? 100.0 * within / l.expected : 0.0;
        state.counters["never_pushed_pct"] =
            l.expected > 0 ? 100.0 * (l.expected - static_cast<double>(l.ms.size())) / l.expected : 0.0;
    }
    // Quotes the library merged would not be revaluations: there must be none.
    if (svc.output().find("processing queues at their bound: ") != std::string::npos)
        state.SkipWithError("posts were merged: the figure is no revaluation rate");
}

}  // namespace

BENCHMARK(BM_StreamedValuationThroughLoopback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
