// The network spine on loopback, in process: how long a hand-over takes without the library, and
// how much resident memory a client costs that writes faster than the worker computes. The smoke
// run skips the hand-over, which end-to-end tests go through, and sends bursts of 8 packets.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include "bench/BenchSettings.h"
#include "common/Logging.h"
#include "service/net/server.h"
#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketsSerializer.h"
#include "service/startup/ServiceWiring.h"
#include "tests/service/NetTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Takes the log in place of standard output and counts the entries holding a fragment.
class LogCounter {
public:
    explicit LogCounter(std::string fragment) : m_fragment(std::move(fragment)) {
        Logging::setSink([this](const std::string& entry) {
            if (entry.find(m_fragment) == std::string::npos) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        });
    }
    ~LogCounter() { Logging::setSink(Logging::Sink()); }

    bool waitFor(std::size_t count, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_count >= count; });
    }

private:
    const std::string m_fragment;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

// A server on an ephemeral port, its io context on a thread of its own.
class LoopbackServer {
public:
    explicit LoopbackServer(SessionOptions session) {
        ServerOptions so;
        so.firstUpdateCheck = std::chrono::hours(1);
        so.checkForNewVersion = [] {};
        so.session = std::move(session);
        m_server.reset(new server(m_io, 0, so));
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~LoopbackServer() {
        m_io.stop();
        m_thread.join();
        m_server.reset();
    }
    unsigned short port() const { return m_server->port(); }

private:
    boost::asio::io_context m_io;
    std::unique_ptr<server> m_server;
    std::thread m_thread;
};

// Each iteration connects the next client, which replaces the live session; the iteration ends
// when the new session has started. The library is not loaded and the timings are the
// service's own, so the figure is the hand-over a client sees.
void BM_HandOverWithoutTheLibrary(benchmark::State& state) {
    if (bench::skippedAsCoveredBy(state, "StreamedValuation.QuotesTreesSettingsAndDeliverablesReachTheClientAsPushedResults"))
        return;
    LogCounter started("------------started: ");
    SessionOptions options;
    options.backend = serviceSessionBackend();
    options.statsPeriod = std::chrono::hours(1);
    options.registerHandlers = [](PacketProcessor&) {};
    LoopbackServer srv(options);
    std::unique_ptr<nettest::Client> live(new nettest::Client(srv.port()));
    std::size_t sessions = 1;
    if (!started.waitFor(sessions)) state.SkipWithError("the first session did not start");
    for (auto _ : state) {
        std::unique_ptr<nettest::Client> next(new nettest::Client(srv.port()));
        if (!started.waitFor(++sessions)) {
            state.SkipWithError("a hand-over did not end");
            break;
        }
        live = std::move(next);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOverWithoutTheLibrary)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size()));
    return 0;
}

// The first packet holds the worker until the client has written everything or a second
// has passed (a session that stops reading keeps the client from finishing).
struct Burst {
    std::mutex mutex;
    std::condition_variable changed;
    bool clientDone = false;
    std::uint32_t processed = 0;
    std::uint32_t outOfOrder = 0;
    bool answer = false;
};

class BurstHandler : public Handlers::BaseHandler {
public:
    explicit BurstHandler(Burst& b) : m_b(b) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& id) override {
        BodyReader body(in);
        std::uint32_t index = 0;
        body.read(index);
        std::unique_lock<std::mutex> lock(m_b.mutex);
        if (index == 0) m_b.changed.wait_for(lock, 1s, [this] { return m_b.clientDone; });
        if (index != m_b.processed) ++m_b.outOfOrder;
        ++m_b.processed;
        m_b.changed.notify_all();
        if (m_b.answer) {
            PacketsSerializer out(reply, PacketHeader::kSize + sizeof index);
            out.writeHeader(RESET_DATA, id);
            out.write(index);
        }
    }

private:
    Burst& m_b;
};

// 200 packets of 5 MB from a client that reads nothing until it has written them all (range 1:
// each is answered). Reports the growth of the resident set's peak over the run.
void BM_BurstOfLargePacketsWithoutReading(benchmark::State& state) {
    const std::uint32_t packets = bench::forSetting(200u, 8u);
    LogCounter quiet("\n[never]");
    Burst burst;
    burst.answer = state.range(0) != 0;
    SessionOptions options;
    options.backend = serviceSessionBackend();
    options.statsPeriod = std::chrono::hours(1);
    options.senderWait = 100ms;
    // The disconnection's wait for the library's threads, after the figures (with the library
    // loaded by another benchmark of this program): none in the smoke run.
    options.processingWait = bench::forSetting(options.processingWait, 0ms);
    options.registerHandlers = [&burst](PacketProcessor& p) {
        p.registerHandler(RESET_DATA, boost::make_shared<BurstHandler>(burst));
    };
    LoopbackServer srv(options);
    std::vector<char> packet = nettest::packetOfSize(RESET_DATA, PacketHeader::kMaxPacketSize);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(burst.mutex);
            burst.clientDone = false;
            burst.processed = 0;
        }
        nettest::Client client(srv.port());
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak from the resident set now
        const std::size_t before = statusKiB("VmRSS");
        for (std::uint32_t i = 0; i < packets; ++i) {
            std::memcpy(packet.data() + PacketHeader::kSize, &i, sizeof i);
            if (!client.send(packet)) break;
        }
        {
            std::unique_lock<std::mutex> lock(burst.mutex);
            burst.clientDone = true;
            burst.changed.notify_all();
            burst.changed.wait_for(lock, 120s, [&] { return burst.processed == packets; });
        }
        std::uint32_t replies = 0;
        std::vector<char> reply;
        while (burst.answer && replies < packets && client.readPacket(reply)) ++replies;
        const std::size_t peak = statusKiB("VmHWM");
        state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak > before ? peak - before : 0) / 1024.0;
        state.counters["processed"] = burst.processed;
        state.counters["out_of_order"] = burst.outOfOrder;
        state.counters["replies"] = replies;
    }
}
BENCHMARK(BM_BurstOfLargePacketsWithoutReading)->Arg(0)->Arg(1)->ArgName("answered")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
