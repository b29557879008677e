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
// The same options again: one underlying's 2,000 options in every packet, packets as fast as the
// service's worker takes them (at most 4 taken and not yet started), as a client that re-sends
// its whole tree does. The worker outruns the threads; past the processing queues' bound a quote
// of an option still waiting joins that revaluation. Revaluations per second = posts less the
// merged ones (from the library's log) over the time until the last push with results.
// The library alone: the real library loaded into this program, on 4 threads, fed one of these
// underlyings' packets as the service feeds it (the same rates, registration, user volatility and
// messages in wire order), with at most 3 packets' results outstanding: the sustained rate of the
// library that the service's sustained rate is a part of.
// In the smoke run the phases last 250 ms, on 4 underlyings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSettings.h"
#include "service/calc/DllBridge.h"
#include "tests/common/CalcsDllExports.h"
#include "tests/e2e/QuoteStorm.h"
#include "tests/e2e/StreamingClient.h"

namespace {

using Clock = std::chrono::steady_clock;

const auto kPhase = bench::forSetting(std::chrono::seconds(10), std::chrono::milliseconds(250));
const int kUnderlyings = bench::forSetting(120, 4);
// Enough to keep the threads busy between two pushes (450 ms apart), fewer than the underlyings.
const int kInFlight = kUnderlyings - 1;
constexpr float kBasePrice = 100.0f;
constexpr float kPriceStep = 0.01f;  // one step per round of the underlyings
constexpr auto kGiveUp = std::chrono::minutes(1);
// No push for this long: the service has nothing left to value (pushes come every 450 ms).
const auto kQuiet = std::chrono::milliseconds(1500);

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

// ---- the library alone ----

std::atomic<long long> g_results{0};
void CountResult(const MqnFullCalcMessage*, int kind, int, long long) {
    if (kind == 12) g_results.fetch_add(1, std::memory_order_relaxed);
}
int NoDividends(const char*, const MqnSimpleDate&, const MqnSimpleDate&, MqnDividendData*, int) { return 0; }
int NoCurve(const char*, const MqnSimpleDate&, MqnYieldCurveData*, int) { return 0; }
// The client's 25 % of every quote, as the service hands it on.
bool ClientVolatility(long long, double& volatility) {
    volatility = 0.25;
    return true;
}

MqnSimpleDate localDate(double ms) {
    std::tm local{};
    const std::time_t at = static_cast<std::time_t>(ms / 1000.0);
    localtime_r(&at, &local);
    return MqnSimpleDate{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
                         static_cast<std::uint8_t>(local.tm_mday)};
}

std::uint32_t timeOfDayNow() {
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(local.tm_hour) * 10000000u + static_cast<std::uint32_t>(local.tm_min) * 100000u +
           static_cast<std::uint32_t>(local.tm_sec) * 1000u;
}

// One underlying of the market in the library, registered and quoted as the service does it.
class LibraryAlone {
public:
    explicit LibraryAlone(const e2e::Market& market) : m_market(market) {
        m_error = dlltest::OpenLibrary(m_dll);
        if (!m_error.empty()) return;
        MqnInitSettings settings{};
        settings.result = &CountResult;
        settings.dividends = &NoDividends;
        settings.yieldCurve = &NoCurve;
        settings.userIV = &ClientVolatility;
        settings.threads = 4;
        settings.startDate = localDate(e2e::nowMs());
        settings.tradingDayWeight = settings.weekendDayWeight = settings.holidayWeight = settings.halfDayWeight = 1.0;
        m_dll.InitalizeDll(&settings);
        const MqnSimpleDate today = settings.startDate;
        m_dll.SetGlobalDate(today.year, today.month, today.day);
        for (const e2e::MarketOption& o : market.options) {
            const MqnSimpleDate d = localDate(market.expiryMs(o.expiry));
            m_identifiers.push_back(
                ExternalCalculations::makeIdentifier(market.root, d.year, d.month - 1u, d.day, o.put, o.strike));
            if (m_dll.RegisterOption(m_identifiers.back(), o.id, 0) < 0) m_error = "registration failed";
        }
        // The symbol's settings, as the tree request passes them on: one rate pair per expiry.
        std::vector<MqnYieldCurveData> points;
        for (std::size_t e = 0; e < market.expiries.size(); ++e)
            points.push_back(MqnYieldCurveData{0.05, 0.05, localDate(market.expiryMs(static_cast<int>(e))), {}});
        m_dll.UseUserRates(market.symbol.c_str(), false);
        m_dll.SetYieldCurve(market.symbol.c_str(), points.data(), static_cast<int>(points.size()));
        m_dll.RefreshDividends(market.symbol.c_str());
    }
    ~LibraryAlone() {
        if (m_error.empty()) m_dll.CleanUpRecords();
    }
    const std::string& error() const { return m_error; }

    // The packet's messages, the underlying's trade first; returns once no more than `behind`
    // results of the packets posted so far are still to come.
    void post(float underlying, long long behind) {
        m_posted += static_cast<long long>(m_market.options.size());
        const std::uint32_t time = timeOfDayNow();
        MqnShortMessage trade{};
        trade.type = MqnMessageType(kMqnClassStock, kMqnKindTrade);
        trade.feedFlag = 1;
        trade.time = time;
        std::memcpy(trade.symbol, m_market.symbol.data(), std::min<std::size_t>(m_market.symbol.size(), 12));
        trade.last = underlying;
        m_dll.ProcessMessage(&trade, -1, -1);
        for (std::size_t e = 0; e < m_market.expiries.size(); ++e)
            for (std::size_t i = 0; i < m_market.options.size(); ++i) {
                const e2e::MarketOption& o = m_market.options[i];
                if (o.expiry != static_cast<int>(e)) continue;
                MqnShortMessage quote{};
                quote.type = MqnMessageType(kMqnClassOption, kMqnKindQuote);
                quote.unused2 = 0xFE;
                quote.time = time;
                std::memcpy(quote.symbol, &m_identifiers[i], sizeof m_identifiers[i]);
                e2e::quoteOf(m_market, o, underlying, quote.bid, quote.ask);
                m_dll.ProcessMessage(&quote, -1, o.id);
            }
        waitResults(m_posted - behind);
    }
    // Results delivered since the library was set up.
    long long results() const { return g_results.load() - m_first; }
    long long posted() const { return m_posted - m_first; }

private:
    // Until that many results came, or none came for a while: a thread the machine did not run
    // for a moment can leave its queue full, and a quote merged there gives no result of its own.
    static void waitResults(long long target) {
        long long seen = g_results.load();
        auto progressed = Clock::now();
        while (seen < target && Clock::now() - progressed < std::chrono::milliseconds(200)) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            const long long now = g_results.load();
            if (now != seen) progressed = Clock::now();
            seen = now;
        }
    }

    const e2e::Market& m_market;
    dlltest::Exports m_dll;
    std::string m_error;
    std::vector<MQNOptionIdentifier> m_identifiers;
    const long long m_first = g_results.load();
    long long m_posted = m_first;
};

void BM_StreamedValuationLibraryAlone(benchmark::State& state) {
    const std::vector<e2e::Market> markets = makeMarkets(1);
    LibraryAlone library(markets.front());
    if (!library.error().empty()) {
        state.SkipWithError(library.error().c_str());
        return;
    }
    const long long perPacket = static_cast<long long>(markets.front().options.size());
    library.post(kBasePrice, 0);  // every option valued once
    for (auto _ : state) {
        // Sustained: a few packets' results outstanding, so that the threads never wait for the
        // next packet; the rate counts until the last result.
        const auto start = Clock::now();
        const long long before = library.results(), postedBefore = library.posted();
        long packets = 0;
        while (Clock::now() - start < kPhase)
            library.post(kBasePrice + kPriceStep * static_cast<float>(++packets % 2), 3 * perPacket);
        library.post(kBasePrice, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long long done = library.results() - before;
        state.counters["revaluations_per_s"] = static_cast<double>(done) / seconds;
        // Quotes merged into a waiting revaluation (a thread left unscheduled for a while).
        state.counters["merged_quotes"] = static_cast<double>(library.posted() - postedBefore - done);
    }
}

// Counts the quote packets the service's worker has taken, from its log.
class WorkerProgress {
public:
    explicit WorkerProgress(e2e::ServiceProcess& svc) : m_svc(svc) {}
    long taken() {
        const std::string out = m_svc.output();
        for (std::size_t at = out.find(kLine, m_scanned); at != std::string::npos; at = out.find(kLine, at + 1)) {
            ++m_taken;
            m_scanned = at + 1;
        }
        return m_taken;
    }

private:
    static constexpr const char* kLine = "packet type:CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv2(";
    e2e::ServiceProcess& m_svc;
    std::size_t m_scanned = 0;
    long m_taken = 0;
};

void BM_StreamedSameOptionsThroughLoopback(benchmark::State& state) {
    e2e::ServiceProcess svc;
    const e2e::Market market(20, 50, 75.5f, 1.0f, 20, 14);
    std::string failure;
    const auto client = e2e::startMarket(svc, market, failure);
    if (!client) {
        state.SkipWithError(failure.c_str());
        return;
    }
    e2e::MarkedPushes pushes(*client, market.options.size(), kBasePrice, kPriceStep);
    WorkerProgress progress(svc);
    const auto send = [&](long mark) { client->send(e2e::quotesPacket(market, pushes.price(mark))); };
    send(0);  // registration done, every option valued once
    pushes.waitCovered(0, kGiveUp);
    const long warmUp = progress.taken();
    // The library logs merges at most every 10 s: a quiet period this long, then one more
    // packet, bring the last count out.
    const auto lastMergeLine = bench::forSetting(std::chrono::seconds(11), std::chrono::seconds(0));
    constexpr long kTakenInFlight = 4;

    for (auto _ : state) {
        long next = 1;
        const auto start = Clock::now();
        while (Clock::now() - start < kPhase) {
            if (next - 1 - (progress.taken() - warmUp) >= kTakenInFlight) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            send(next++);
        }
        // Done when the pushes stop: the last quotes are valued before the queued posts have all
        // run (each revaluation values the newest quote), and a service without merging would
        // still be working through them.
        pushes.waitCovered(next - 1, kGiveUp);
        while (Clock::now() - pushes.lastPush() < kQuiet) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double seconds = std::chrono::duration<double>(pushes.lastPush() - start).count();
        std::this_thread::sleep_for(lastMergeLine);
        send(next);
        pushes.waitCovered(next, kGiveUp);
        const double packets = static_cast<double>(next - 1);
        const double posts = packets * static_cast<double>(market.options.size() + 1);  // and the underlying
        const double merged = static_cast<double>(e2e::mergedPosts(svc.output()));
        state.counters["quotes_per_s"] = packets * static_cast<double>(market.options.size()) / seconds;
        state.counters["revaluations_per_s"] = (posts - merged) / seconds;
        state.counters["merged_pct"] = posts > 0 ? 100.0 * merged / posts : 0.0;
    }
}

}  // namespace

BENCHMARK(BM_StreamedValuationLibraryAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamedSameOptionsThroughLoopback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamedValuationThroughLoopback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
