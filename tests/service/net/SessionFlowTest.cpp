// Bounded queues: a client that writes faster than the worker computes, or reads nothing, is held
// back by TCP; nothing it sent and no latest result is dropped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/service/net/SessionTestSupport.h"

using namespace nettest;

namespace {

// Records the index in the first body bytes of each packet; the first waits until released.
struct Indexed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> seen;
    bool released = false;
    bool answer = false;

    void reset(bool answering) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
        released = false;
        answer = answering;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

class IndexedHandler : public Handlers::BaseHandler {
public:
    explicit IndexedHandler(Indexed& x) : m_x(x) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& id) override {
        BodyReader body(in);
        std::uint32_t index = 0;
        body.read(index);
        std::unique_lock<std::mutex> lock(m_x.mutex);
        if (index == 0) m_x.changed.wait_for(lock, 120s, [this] { return m_x.released; });
        m_x.seen.push_back(index);
        if (m_x.answer) {
            PacketsSerializer out(reply, PacketHeader::kSize + sizeof index);
            out.writeHeader(RESET_DATA, id);
            out.write(index);
        }
    }

private:
    Indexed& m_x;
};

std::uint32_t indexOf(const std::vector<char>& packet) {
    std::uint32_t index = 0;
    std::memcpy(&index, packet.data() + PacketHeader::kSize, sizeof index);
    return index;
}

}  // namespace

TEST_F(CustomServer, ReadingStopsAtTheBoundAndResumesWithEveryPacketInOrder) {
    // Many times what the bound and the socket buffers hold.
    constexpr std::uint32_t kPackets = 40;
    Indexed indexed;
    auto options = testSessionOptions(rec);
    options.registerHandlers = [&indexed](PacketProcessor& p) {
        p.registerHandler(RESET_DATA, boost::make_shared<IndexedHandler>(indexed));
    };
    options.receivedBytesBound = 2 * PacketHeader::kMaxPacketSize;
    const std::size_t bound = options.receivedBytesBound;
    startServer(options);
    std::vector<char> packet = nettest::packetOfSize(RESET_DATA, PacketHeader::kMaxPacketSize);
    for (bool answered : {false, true}) {
        indexed.reset(answered);
        log.clear();
        nettest::Client client(m_port);  // replaces the previous case's session
        ASSERT_TRUE(testaid::eventually([&] { return log.contains("------------started: "); }));
        // 40 packets of 5 MB, reading nothing meanwhile; the first holds the worker
        std::thread writer([&] {
            for (std::uint32_t i = 0; i < kPackets; ++i) {
                std::memcpy(packet.data() + PacketHeader::kSize, &i, sizeof i);
                if (!client.send(packet)) return;
            }
        });
        ASSERT_TRUE(testaid::eventually([&] { return flow().readPauses >= 1; }, 60s)) << answered;
        EXPECT_LE(flow().receivedBytes, bound + PacketHeader::kMaxPacketSize) << answered;
        indexed.release();
        writer.join();
        ASSERT_TRUE(testaid::eventually([&] { return indexed.count() == kPackets; }, 120s)) << answered;
        std::vector<std::uint32_t> expected(kPackets);
        for (std::uint32_t i = 0; i < kPackets; ++i) expected[i] = i;
        EXPECT_EQ(indexed.seen, expected) << answered;
        EXPECT_LE(flow().receivedPeak, bound + PacketHeader::kMaxPacketSize) << answered;
        if (answered) {
            std::vector<std::uint32_t> replies;
            std::vector<char> reply;
            while (replies.size() < kPackets && client.readPacket(reply)) replies.push_back(indexOf(reply));
            EXPECT_EQ(replies, expected);
        }
    }
}

TEST_F(CustomServer, RepliesAboveTheirBoundHoldTheWorkerAndLeaveTheResultsInTheBridge) {
    constexpr int kRequests = 100;
    constexpr std::size_t kReply = 200000;  // each request's reply
    auto options = testSessionOptions(rec);
    options.replyBytesBound = 1000000;
    startServer(options);
    nettest::Client client(m_port);
    std::vector<char> requests;
    for (int i = 0; i < kRequests; ++i) {
        const auto p = marked(OPTION_CALCULATOR, static_cast<char>(i));
        requests.insert(requests.end(), p.begin(), p.end());
    }
    client.send(requests);  // 20 MB of replies, more than the socket buffers and the bound hold
    ASSERT_TRUE(testaid::eventually([&] { return flow().replyBytes > options.replyBytesBound; }, 60s));
    // Newer results while the replies wait: each poll leaves them in the bridge.
    for (int result : {1, 2}) {
        rec.latestResult = result;
        const unsigned deferred = flow().deferredPolls;
        ASSERT_TRUE(testaid::eventually([&] { return flow().deferredPolls >= deferred + 2; })) << result;
    }
    const SessionFlow held = flow();
    EXPECT_LE(held.replyPeak, options.replyBytesBound + kReply + PacketHeader::kSize + sizeof(int));
    EXPECT_LT(rec.named("packet").size(), static_cast<std::size_t>(kRequests)) << "the worker waits";

    // The client reads: every reply in order, then the latest result.
    std::vector<char> markers, expected;
    std::vector<int> results;
    std::vector<char> packet;
    while ((markers.size() < kRequests || results.empty()) && client.readPacket(packet)) {
        if (nettest::typeOf(packet) == RESULT_CALC_OPTIONS_THEOS_AND_GREEKS) {
            results.push_back(static_cast<int>(indexOf(packet)));
        } else {
            EXPECT_EQ(packet.size(), kReply);
            markers.push_back(packet[PacketHeader::kSize]);
        }
    }
    for (int i = 0; i < kRequests; ++i) expected.push_back(static_cast<char>(i));
    EXPECT_EQ(markers, expected);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), 2) << "the latest result arrives";
}

TEST_F(CustomServer, APacketGoesToTheWorkerOnlyWhenItFitsBesideThoseHeldAndAnyPacketFitsWhenNoneIs) {
    struct Case {
        std::size_t bound;
        std::uint32_t packetSize;
        std::uint32_t packets;
        std::size_t held;  // while the worker is held at the first packet
    };
    const Case cases[] = {
        {12000, 5000, 10, 10000},                                   // the third waits
        {15000, 5000, 10, 15000},                                   // the third fits exactly
        {1000, 5000, 10, 5000},                                     // below one packet: one at a time
        {1000, PacketHeader::kMaxPacketSize, 3, PacketHeader::kMaxPacketSize},  // the largest gets in
    };
    Indexed indexed;
    auto options = testSessionOptions(rec);
    options.registerHandlers = [&indexed](PacketProcessor& p) {
        p.registerHandler(RESET_DATA, boost::make_shared<IndexedHandler>(indexed));
    };
    for (const Case& c : cases) {
        // A server per case: the bound is the session's.
        stopServer();
        options.receivedBytesBound = c.bound;
        startServer(options);
        indexed.reset(false);
        log.clear();
        nettest::Client client(m_port);
        ASSERT_TRUE(testaid::eventually([&] { return log.contains("------------started: "); })) << c.bound;
        std::vector<char> packet = nettest::packetOfSize(RESET_DATA, c.packetSize);
        std::thread writer([&] {
            for (std::uint32_t i = 0; i < c.packets; ++i) {
                std::memcpy(packet.data() + PacketHeader::kSize, &i, sizeof i);
                if (!client.send(packet)) return;
            }
        });
        ASSERT_TRUE(testaid::eventually([&] { return flow().readPauses >= 1; }, 60s)) << c.bound;
        EXPECT_EQ(flow().receivedBytes, c.held) << c.bound;
        indexed.release();
        writer.join();
        ASSERT_TRUE(testaid::eventually([&] { return indexed.count() == c.packets; }, 60s)) << c.bound;
        std::vector<std::uint32_t> expected(c.packets);
        for (std::uint32_t i = 0; i < c.packets; ++i) expected[i] = i;
        EXPECT_EQ(indexed.seen, expected) << c.bound;
        const SessionFlow done = flow();
        EXPECT_EQ(done.receivedPeak, c.held) << c.bound;
        EXPECT_EQ(done.receivedBytes, 0u) << c.bound;
    }
}
