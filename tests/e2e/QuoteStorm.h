#pragma once
// A quote storm against the real service: marked quote packets as fast as the service takes
// them, a reader of the pushed results, and the figures a storm leaves (memory, how long the
// results of the last quotes took to arrive). Packet k quotes the underlying at base + step * k,
// so each pushed result tells which packet's quote it valued.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Polling.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/StreamingClient.h"

namespace e2e {

using StormClock = std::chrono::steady_clock;

// A value of the service's /proc status ("VmRSS", "VmHWM") in KiB; 0 when unreadable.
inline long procStatusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

// The posts the library reported merged into a waiting revaluation, summed over its log lines.
// It logs them at most every 10 s: the last ones show after a quiet period and one more post.
inline long mergedPosts(const std::string& log) {
    const std::string line = "processing queues at their bound: ";
    long total = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        total += std::atol(log.c_str() + at + line.size());
    return total;
}

// Reads the pushed results on its own thread and keeps, per option id (1..options), the highest
// packet mark valued so far. The mark is read from the underlying price (base + step * mark)
// unless another reading is given.
class MarkedPushes {
public:
    using MarkOf = std::function<long(const PushedResult&)>;

    MarkedPushes(nettest::Client& client, std::size_t options, float base, float step, MarkOf markOf = {})
        : m_client(client), m_base(base), m_step(step),
          m_markOf(markOf ? std::move(markOf)
                          : [base, step](const PushedResult& r) { return std::lround((r.underlying - base) / step); }),
          m_marks(options + 1, -1), m_thread([this] { run(); }) {}
    ~MarkedPushes() {
        m_stop = true;
        m_thread.join();
    }
    MarkedPushes(const MarkedPushes&) = delete;
    MarkedPushes& operator=(const MarkedPushes&) = delete;

    float price(long mark) const { return m_base + m_step * static_cast<float>(mark); }
    // The highest mark that every option has reached (-1 before every option has a result).
    long covered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return *std::min_element(m_marks.begin() + 1, m_marks.end());
    }
    // Waits until every option has a result of the mark or a later one; false past the limit.
    bool waitCovered(long mark, std::chrono::milliseconds limit) {
        return testaid::eventually([&] { return covered() >= mark; }, limit);
    }
    long pushes() const { return m_pushes.load(); }
    // When the latest push with results arrived.
    StormClock::time_point lastPush() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPush;
    }

private:
    void run() {
        while (!m_stop) {
            std::vector<char> p;
            if (!m_client.readPacket(p, std::chrono::milliseconds(200))) continue;
            std::vector<PushedResult> results;
            if (!parseResults(p, results) || results.empty()) continue;
            ++m_pushes;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastPush = StormClock::now();
            for (const PushedResult& r : results) {
                if (r.id < 1 || r.id >= static_cast<long long>(m_marks.size())) continue;
                const long mark = m_markOf(r);
                long& seen = m_marks[static_cast<std::size_t>(r.id)];
                seen = std::max(seen, mark);
            }
        }
    }

    nettest::Client& m_client;
    const float m_base, m_step;
    const MarkOf m_markOf;
    std::mutex m_mutex;
    std::vector<long> m_marks;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_pushes{0};
    StormClock::time_point m_lastPush{};
    std::thread m_thread;
};

// A client of the service once it runs with the library and the market's settings and tree
// are sent; null, with the reason, when either fails.
inline std::unique_ptr<nettest::Client> startMarket(ServiceProcess& svc, const Market& market, std::string& failure) {
    if (!svc.waitFor("\n[info]CalcDll was loaded from ")) {
        failure = "the service runs without the library";
        return nullptr;
    }
    auto client = connectToService();
    if (!client || !client->connected()) {
        failure = "no connection to the service";
        return nullptr;
    }
    if (!client->send(settingsPacket(market, 0.05f)) || !client->send(treePacket(market))) {
        failure = "the market's settings and tree could not be sent";
        return nullptr;
    }
    return client;
}

// 10,000 options on one underlying: 20 expiries of 250 strikes, calls and puts.
inline Market stormMarket() { return Market(20, 250, 50.0f, 0.5f, 20, 14); }

// 5,000 options on one index: 5 expiries of 500 strikes, calls and puts. The library knows the
// root SPX as the index's.
inline Market indexMarket() {
    Market m(5, 500, 75.0f, 0.1f, 20, 14);
    m.symbol = "^SPX";
    m.root = "SPX";
    return m;
}

struct StormFigures {
    long packets = 0;            // quote packets sent
    double stormSeconds = 0;     // from the first to the last packet sent
    double drainSeconds = -1;    // from the last packet sent to the push that valued it everywhere
    long startRssKb = 0;         // before the storm
    long peakRssKb = 0;          // the service's peak resident size at the end
};

// Sends version-3 quote packets of the whole market, each with the next mark, as fast as the
// service takes them for the duration; then waits (at most drainLimit) until every option's
// result carries the last packet's quote.
inline StormFigures runStorm(ServiceProcess& svc, nettest::Client& client, const Market& market,
                             MarkedPushes& pushes, std::chrono::milliseconds duration,
                             std::chrono::milliseconds drainLimit) {
    StormFigures f;
    f.startRssKb = procStatusKb(svc.pid(), "VmRSS");
    const auto start = StormClock::now();
    long mark = 0;
    while (StormClock::now() - start < duration) {
        if (!client.send(quotesPacketV3(market, pushes.price(mark)))) break;
        ++mark;
    }
    const auto last = StormClock::now();
    f.packets = mark;
    f.stormSeconds = std::chrono::duration<double>(last - start).count();
    if (mark > 0 && pushes.waitCovered(mark - 1, drainLimit))
        f.drainSeconds = std::chrono::duration<double>(StormClock::now() - last).count();
    f.peakRssKb = procStatusKb(svc.pid(), "VmHWM");
    return f;
}

// The client's volatility of a ready-made storm's packet of the given mark: the pushed results
// of an index's options carry it, while their underlying price is implied from their quotes.
inline float readyMadeVolatility(long mark) { return 25.0f + static_cast<float>(mark); }
inline long readyMadeMark(const PushedResult& r) { return std::lround(r.volatility - readyMadeVolatility(0)); }

// Sends one quotes packet of the whole market, built once with mark 0, again and again for the
// duration, as fast as the socket takes it (faster than the service revalues), then one packet
// with mark 1; waits (at most drainLimit) until every option's result carries mark 1 (`pushes`
// reads the marks with readyMadeMark). `sent`, when given, is called with the number of packets
// once the last has gone.
inline StormFigures runReadyMadeStorm(ServiceProcess& svc, nettest::Client& client, const Market& market,
                                      MarkedPushes& pushes, std::chrono::milliseconds duration,
                                      std::chrono::milliseconds drainLimit,
                                      const std::function<void(long)>& sent = {}) {
    StormFigures f;
    f.startRssKb = procStatusKb(svc.pid(), "VmRSS");
    const std::vector<char> ready = quotesPacketV3(market, 100.0f, readyMadeVolatility(0));
    const std::vector<char> last = quotesPacketV3(market, 100.0f, readyMadeVolatility(1));
    const auto start = StormClock::now();
    while (StormClock::now() - start < duration && client.send(ready)) ++f.packets;
    if (!client.send(last)) return f;
    ++f.packets;
    const auto lastSent = StormClock::now();
    if (sent) sent(f.packets);
    f.stormSeconds = std::chrono::duration<double>(lastSent - start).count();
    if (pushes.waitCovered(1, drainLimit))
        f.drainSeconds = std::chrono::duration<double>(StormClock::now() - lastSent).count();
    f.peakRssKb = procStatusKb(svc.pid(), "VmHWM");
    return f;
}

}  // namespace e2e
