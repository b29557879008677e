#pragma once
// A server on an ephemeral port with recording handlers and a fake bridge and library, for the
// tests of the network spine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/net/server.h"
#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketsSerializer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Polling.h"
#include "tests/service/NetTestSupport.h"

namespace nettest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the fakes saw, in order and with times.
struct Recorder {
    struct Event {
        std::string what;
        Clock::time_point at;
        std::uint32_t type = 0;
        std::size_t size = 0;
        char marker = 0;
    };
    mutable std::mutex mutex;
    std::vector<Event> events;
    std::atomic<bool> pushResults{false};  // every result poll pushes a header-only 261 packet
    std::atomic<int> latestResult{0};      // the bridge's newest result; pushed once, in 4 body bytes
    int flushedResult = 0;                 // result poller only
    std::atomic<int> purgeThrows{0};       // 1: a standard exception, 2: something else

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    void add(const std::string& what, std::uint32_t type = 0, std::size_t size = 0, char marker = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({what, Clock::now(), type, size, marker});
        LOG_INFO << "fake:" << what;
    }
    std::vector<Event> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<Event> named(const std::string& what) const {
        std::vector<Event> out;
        for (const auto& e : all())
            if (e.what == what) out.push_back(e);
        return out;
    }

    // SET_DELIVERY_FORMULA waits here until the test opens the gate.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    void openGate() {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    }
    void waitAtGate() {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait_for(lock, 60s, [this] { return gateOpen; });
    }
};

// Records each packet; 1536 answers with a 40-byte reply, 1024 with a 200,000-byte one, 1026
// writes half of a 40-byte reply and throws.
class RecordingHandler : public Handlers::BaseHandler {
public:
    RecordingHandler(Recorder& r, std::uint32_t type) : m_r(r), m_type(type) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& id) override {
        BodyReader body(in);
        char marker = 0;
        body.read(marker);
        m_r.add("packet", m_type, PacketHeader::kSize + body.remaining() + (marker ? 1 : 0), marker);
        if (m_type == SET_DELIVERY_FORMULA) m_r.waitAtGate();
        if (m_type == REQUEST_SERVICE_INFO || m_type == OPTION_CALCULATOR || m_type == IMPLIED_VOLATILITY) {
            const unsigned size = m_type == OPTION_CALCULATOR ? 200000 : 40;
            PacketsSerializer out(reply, size);
            out.writeHeader(m_type, id);
            out.write<char>(marker);
            if (m_type == IMPLIED_VOLATILITY) throw std::runtime_error("half a reply");
        }
    }

private:
    Recorder& m_r;
    std::uint32_t m_type;
};

inline SessionOptions testSessionOptions(Recorder& r) {
    SessionOptions o;
    o.senderWait = 200ms;
    o.resultPollPeriod = 20ms;
    o.pauseBeforeCleanUp = 30ms;
    o.processingWait = 60ms;
    o.threadWait = 1000ms;
    o.statsPeriod = std::chrono::hours(1);
    o.registerHandlers = [&r](PacketProcessor& p) {
        for (auto t : {RESET_DATA, REQUEST_SERVICE_INFO, OPTION_CALCULATOR, SET_DELIVERY_FORMULA, IMPLIED_VOLATILITY})
            p.registerHandler(t, boost::make_shared<RecordingHandler>(r, t));
    };
    o.backend.flushOptionResults = [&r](std::vector<char>& packet) {
        const int latest = r.latestResult.load();
        if (latest != r.flushedResult) {
            r.flushedResult = latest;
            PacketsSerializer out(packet, PacketHeader::kSize + sizeof latest);
            out.writeHeader(RESULT_CALC_OPTIONS_THEOS_AND_GREEKS, std::vector<char>(PacketHeader::kRequestIdSize, 0));
            out.write(latest);
        } else if (r.pushResults) {
            PacketsSerializer out(packet, PacketHeader::kSize);
            out.writeHeader(RESULT_CALC_OPTIONS_THEOS_AND_GREEKS, std::vector<char>(PacketHeader::kRequestIdSize, 0));
        }
    };
    o.backend.clearOptionResults = [&r] { r.add("clearOptionResults"); };
    o.backend.purgeProcessingQueues = [&r] {
        r.add("purge");
        if (r.purgeThrows == 1) throw std::runtime_error("m_pfPurgeProcessingQueues is null");
        if (r.purgeThrows == 2) throw 5;
    };
    o.backend.cleanUpRecords = [&r] { r.add("cleanUp"); };
    o.backend.clearBridge = [&r] { r.add("clearBridge"); };
    return o;
}

// A server on an ephemeral port whose io context runs on a thread of its own.
class ServerFixture : public ::testing::Test {
protected:
    void startServer(SessionOptions options, ServerOptions so = ServerOptions()) {
        so.firstUpdateCheck = std::chrono::hours(1);
        so.checkForNewVersion = [] {};
        so.session = std::move(options);
        m_server.reset(new server(m_io, 0, so));
        m_port = m_server->port();
        m_ioThread = std::thread([this] { m_io.run(); });
    }
    void SetUp() override { startServer(testSessionOptions(rec)); }
    void TearDown() override { stopServer(); }
    void stopServer() {
        rec.openGate();
        m_io.stop();
        if (m_ioThread.joinable()) m_ioThread.join();
        m_server.reset();
        m_io.restart();
    }
    std::size_t count(const std::string& fragment) const { return count(fragment, log.text()); }
    static std::size_t count(const std::string& fragment, const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
        return n;
    }
    // The live session, read on the io context's thread, which alone changes it; waits for the
    // first connection.
    boost::shared_ptr<session> current() {
        boost::shared_ptr<session> s;
        testaid::eventually([&] {
            std::promise<boost::shared_ptr<session>> live;
            boost::asio::post(m_io, [&] { live.set_value(m_server->currentSession()); });
            s = live.get_future().get();
            return s != nullptr;
        });
        if (!s) throw std::runtime_error("no session was accepted");
        return s;
    }
    SessionFlow flow() { return current()->flow(); }

    Logging::Capture log;
    Recorder rec;
    boost::asio::io_context m_io;
    std::unique_ptr<server> m_server;
    std::thread m_ioThread;
    unsigned short m_port = 0;
};

// A fixture whose test starts the server with options of its own.
class CustomServer : public ServerFixture {
protected:
    void SetUp() override {}
};

// A request whose one body byte marks it.
inline std::vector<char> marked(std::uint32_t type, char marker) {
    return makePacket(type, PacketHeader::kProtocolVersion, PacketHeader::kSize + 1, {marker});
}

}  // namespace nettest
