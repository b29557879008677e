#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>

#include "service/net/PacketWriter.h"
#include "service/startup/ServiceWiring.h"
#include "tests/service/net/SessionTestSupport.h"

using namespace nettest;

// The limits are tested from both sides: 28 bytes is a bare header and 5242880 is 5 * 1024 * 1024,
// the largest packet. 0x80000000 would turn negative if the length were taken as a signed 32-bit
// number.
TEST_F(ServerFixture, FramingByTotalLength) {
    const struct {
        std::uint32_t size;
        bool processed;
    } cases[] = {{27, false}, {28, true}, {5242880, true}, {5242881, false}, {0x80000000u, false}};
    for (const auto& c : cases) {
        // Emptied before connecting, so that the start line awaited below can only belong to this
        // client's session.
        log.clear();
        nettest::Client client(m_port);
        ASSERT_TRUE(client.connected());
        // the previous client's session is handed over first
        ASSERT_TRUE(testaid::eventually([&] { return log.contains("------------started: "); }));
        // Cleared only after the hand-over: ending the previous session records clearBridge too,
        // which would satisfy the wait for a bad size before this session had ended.
        rec.clear();
        log.clear();
        // A size within the limits gets a packet really that long. A bad size is only declared in
        // the header, with no body to match.
        std::vector<char> packet = c.size >= 28 && c.size <= 5242880 ? nettest::packetOfSize(RESET_DATA, c.size)
                                                                     : nettest::makePacket(RESET_DATA, 8, c.size);
        // a valid packet follows: after a bad size nothing more may be read
        const auto next = marked(RESET_DATA, 'n');
        packet.insert(packet.end(), next.begin(), next.end());
        client.send(packet);
        if (c.processed) {
            ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 2; })) << c.size;
            EXPECT_EQ(rec.named("packet")[0].size, c.size);
            EXPECT_EQ(rec.named("packet")[1].marker, 'n');
        } else {
            ASSERT_TRUE(testaid::eventually([&] { return !rec.named("clearBridge").empty(); })) << c.size;
            EXPECT_TRUE(log.contains("\n[error]exception in handleHeaderRead, ")) << c.size;
            EXPECT_TRUE(log.contains("\n[info]disconnect: ")) << c.size;
            // The worker had ended before the bridge was cleared: whatever was read is done with.
            EXPECT_TRUE(rec.named("packet").empty()) << c.size;
            // Neither the bad packet nor the valid one behind it was ever counted as received.
            EXPECT_EQ(current()->flow().receivedPeak, 0u) << c.size;
        }
    }
}

TEST_F(ServerFixture, PacketsOfOneWriteAreProcessedInOrderAndRepliesComeBackWithTheirId) {
    nettest::Client client(m_port);
    // Total length 29 is the 28-byte header and one marker byte. The last argument starts the id:
    // 0 gives the bytes 0 to 15, and 100 gives 100 to 115.
    std::vector<char> both = nettest::makePacket(REQUEST_SERVICE_INFO, 8, 29, {'a'}, 0);
    const auto second = nettest::makePacket(REQUEST_SERVICE_INFO, 8, 29, {'b'}, 100);
    both.insert(both.end(), second.begin(), second.end());
    client.send(both);
    std::vector<char> r1, r2;
    ASSERT_TRUE(client.readPacket(r1));
    ASSERT_TRUE(client.readPacket(r2));
    EXPECT_EQ(r1.size(), 40u);
    EXPECT_EQ(r1[28], 'a');
    EXPECT_EQ(r2[28], 'b');
    // The id takes the 16 bytes at offsets 12 to 27, just before the body at 28. Different ids
    // show that neither reply took the other's.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r1[12 + i], static_cast<char>(i));
        EXPECT_EQ(r2[12 + i], static_cast<char>(100 + i));
    }
    const auto packets = rec.named("packet");
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].marker, 'a');
}

TEST_F(ServerFixture, AHandlerThatThrowsSendsNothing) {
    nettest::Client client(m_port);
    // 1026 writes half its reply and throws; 1536 answers after it
    std::vector<char> both = marked(IMPLIED_VOLATILITY, 'h');
    const auto next = marked(REQUEST_SERVICE_INFO, 'a');
    both.insert(both.end(), next.begin(), next.end());
    client.send(both);
    std::vector<char> reply;
    // Bytes of the half-written reply would reach the client ahead of the answer, and this first
    // read would return them.
    ASSERT_TRUE(client.readPacket(reply));
    EXPECT_EQ(nettest::typeOf(reply), static_cast<std::uint32_t>(REQUEST_SERVICE_INFO)) << "the first packet out";
    EXPECT_EQ(reply[PacketHeader::kSize], 'a');
    EXPECT_TRUE(log.contains("\n[error]PacketProcessor has cought exception:half a reply"));
}

TEST_F(ServerFixture, DisconnectionRunsItsStepsInOrder) {
    nettest::Client client(m_port);
    client.send(marked(RESET_DATA, 'a'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    auto s = current();
    ASSERT_TRUE(s);
    // Called from the test's own thread, and returns only when the clean-up is over, so the
    // recorder and the log can be read at once.
    s->disconnect();
    EXPECT_FALSE(s->isRunning());
    EXPECT_TRUE(s->isDisconnected());

    std::vector<std::string> order;
    for (const auto& e : rec.all())
        if (e.what != "packet") order.push_back(e.what);
    EXPECT_EQ(order, (std::vector<std::string>{"clearOptionResults", "purge", "cleanUp", "clearBridge"}));
    const auto at = [&](const char* w) { return rec.named(w).at(0).at; };
    // Only lower bounds: the pauses between the steps must be kept, but a loaded machine may
    // stretch them.
    EXPECT_GE(at("purge") - at("clearOptionResults"), 30ms);
    EXPECT_GE(at("cleanUp") - at("purge"), 60ms);

    // the three threads had ended before the results were cleared
    const std::string text = log.text();
    // The fake step writes to the same log as the threads do, so positions in the text give the
    // order.
    const auto cleared = text.find("fake:clearOptionResults");
    for (const char* line : {"\n[info]session send thread terminated", "\n[info]alternative thread terminated", "\n[info]End"}) {
        const auto p = text.find(line);
        ASSERT_NE(p, std::string::npos) << line;
        EXPECT_LT(p, cleared) << line;
    }
    EXPECT_NE(text.find("\n[info]disconnect: "), std::string::npos);

    // a second disconnection does nothing
    log.clear();
    s->disconnect();
    EXPECT_FALSE(log.contains("disconnect: "));
}

// The step order is clearOptionResults, purge, cleanUp, clearBridge. A purge that throws ends it
// there, but the session must still count as disconnected, or a hand-over could not rely on that
// state.
TEST_F(ServerFixture, AFailingPurgeIsLoggedAndSkipsTheRestOfTheCleanUp) {
    const struct {
        int throws;
        const char* line;
    } cases[] = {{1, "\n[error] disconnect exception: m_pfPurgeProcessingQueues is null"},
                 {2, "\n[error]disconnect: clearing records unknown error"}};
    for (const auto& c : cases) {
        // The purge works while the new client takes over; the failure is switched on only just
        // before the disconnection under test.
        rec.purgeThrows = 0;
        nettest::Client client(m_port);  // replaces the previous case's session
        client.send(marked(RESET_DATA, 'a'));
        ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; })) << c.line;
        rec.purgeThrows = c.throws;
        rec.clear();
        log.clear();
        current()->disconnect();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(rec.named("purge").size(), 1u) << c.line;
        EXPECT_TRUE(rec.named("cleanUp").empty()) << c.line;
        EXPECT_TRUE(rec.named("clearBridge").empty()) << c.line;
        EXPECT_TRUE(current()->isDisconnected()) << c.line;
        // The next case waits for exactly one packet, so this case's entries must go.
        rec.clear();
    }
}

// The gate keeps the worker inside the first packet, so that the disconnection begins while the
// others are still queued.
TEST_F(ServerFixture, PacketsStillQueuedAtDisconnectionAreDropped) {
    nettest::Client client(m_port);
    std::vector<char> all = marked(SET_DELIVERY_FORMULA, 's');  // held at the gate, then three more
    for (char m : {'1', '2', '3'}) {
        const auto p = marked(RESET_DATA, m);
        all.insert(all.end(), p.begin(), p.end());
    }
    client.send(all);
    // The packet being handled still counts as received, so the total covers all four and not just
    // the three in the queue.
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    // all four read: the held one and three queued behind it
    ASSERT_TRUE(testaid::eventually([&] { return flow().receivedBytes == all.size(); }));
    auto s = current();
    // On a thread of its own, because disconnect waits for the worker, which stays held until this
    // thread opens the gate.
    std::thread disconnecting([&s] { s->disconnect(); });
    // Opening the gate before the disconnection has begun would let the worker go on to the queued
    // packets.
    ASSERT_TRUE(testaid::eventually([&] { return log.contains("\n[info]disconnect: "); }));
    rec.openGate();
    disconnecting.join();  // the worker has ended: nothing more can be processed
    ASSERT_EQ(rec.named("packet").size(), 1u);
    EXPECT_EQ(rec.named("packet")[0].marker, 's');
}

TEST_F(ServerFixture, HandOverWaitsForTheOldSessionsDisconnection) {
    nettest::Client first(m_port);
    first.send(marked(RESET_DATA, '1'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    EXPECT_EQ(count("force to close a previous session: "), 0u);

    nettest::Client second(m_port);
    second.send(marked(RESET_DATA, '2'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 2; }));
    const auto bridgeCleared = rec.named("clearBridge");
    // One clearBridge means the first session alone was cleaned up. The second packet's later time
    // shows that the new session handled nothing before that.
    ASSERT_EQ(bridgeCleared.size(), 1u);
    EXPECT_GT(rec.named("packet")[1].at, bridgeCleared[0].at);
    EXPECT_EQ(count("\n[warning]force to close a previous session: "), 1u);
    const std::string text = log.text();
    // The inner find gives the first accept line; searching again from one character further gives
    // the second. The forced close must come after it, as the new connection is what causes it.
    const auto secondAccept = text.find("accept connection, use session: ", text.find("accept connection, use session: ") + 1);
    EXPECT_GT(text.find("force to close a previous session: "), secondAccept);
}

TEST_F(ServerFixture, HandOverWaitsForADisconnectionUnderWayOnASessionThread) {
    // The first client resets its connection; the reply to its request then fails on the sender
    // thread, which disconnects the session while the second client arrives.
    nettest::Client first(m_port);
    first.send(marked(REQUEST_SERVICE_INFO, '1'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    first.abort();
    rec.pushResults = true;  // something to write after the reset, whatever the reply's timing
    ASSERT_TRUE(testaid::eventually([&] { return log.contains("boost::system::system_error in send thread, "); }));
    nettest::Client second(m_port);
    second.send(marked(RESET_DATA, '2'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 2; }));
    const auto bridgeCleared = rec.named("clearBridge");
    // A single clearBridge: the hand-over waits for the clean-up already under way and does not
    // run it again.
    ASSERT_EQ(bridgeCleared.size(), 1u);
    EXPECT_GT(rec.named("packet")[1].at, bridgeCleared[0].at);
    EXPECT_TRUE(log.contains("\n[error]boost::system::system_error in send thread, write: "));
    // Polled, not checked at once: the sender thread runs the disconnection itself, so its last
    // line is written only after that and may come later than the second client's packet.
    EXPECT_TRUE(testaid::eventually([&] { return log.contains("\n[info]session send thread terminated"); }));
}

TEST_F(ServerFixture, ClientThatHasGoneEndsTheSessionOnTheSenderThread) {
    nettest::Client client(m_port);
    client.send(marked(REQUEST_SERVICE_INFO, 'a'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    client.abort();
    rec.pushResults = true;
    ASSERT_TRUE(testaid::eventually([&] { return log.contains("\n[info]session send thread terminated"); }));
    const std::string text = log.text();
    const auto failed = text.find("\n[error]boost::system::system_error in send thread, ");
    ASSERT_NE(failed, std::string::npos);
    // Each search starts where the one before ended, which proves the order: the write fails, the
    // sender disconnects the session, then the thread ends.
    const auto disconnected = text.find("\n[info]disconnect: ", failed);
    ASSERT_NE(disconnected, std::string::npos);
    EXPECT_NE(text.find("\n[info]session send thread terminated", disconnected), std::string::npos);
    EXPECT_FALSE(current()->isRunning());
}

TEST_F(ServerFixture, RepeatedConnectSendReconnect) {
    for (int i = 0; i < 8; ++i) {
        nettest::Client client(m_port);
        client.send(marked(REQUEST_SERVICE_INFO, static_cast<char>('a' + i)));
        std::vector<char> reply;
        ASSERT_TRUE(client.readPacket(reply)) << i;
        EXPECT_EQ(reply[28], static_cast<char>('a' + i));
        // Odd rounds reset the connection, even rounds leave it to the client's destructor, so the
        // next client meets a session ended in either way.
        if (i % 2) client.abort();
    }
    EXPECT_EQ(rec.named("packet").size(), 8u);
}

TEST_F(CustomServer, WithoutTheLibraryThePurgeFailsAndTheRestOfTheCleanUpIsSkipped) {
    auto options = testSessionOptions(rec);
    // With the service's own backend in place of the recording one, the clean-up is judged by its
    // log lines and not by recorded steps.
    options.backend = serviceSessionBackend();
    startServer(options);
    nettest::Client client(m_port);
    client.send(marked(RESET_DATA, 'a'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    current()->disconnect();
    const std::string text = log.text();
    const auto failed = text.find("\n[error] disconnect exception: m_pfPurgeProcessingQueues is null");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_EQ(text.find("ExternalCalcs::Clear"), std::string::npos);
}

// What escapes a result poll is logged by its kind and ends the session; an interruption ends
// the poller alone, and the session goes on serving.
TEST_F(CustomServer, AFailingResultPollIsLoggedByKindAndEndsTheSessionUnlessInterrupted) {
    const struct {
        std::function<void()> fail;
        const char* line;
        bool ends;
    } cases[] = {
        {[] { throw std::runtime_error("boom"); }, "\n[error]expception in alternativeWorkerFunc:boom", true},
        {[] { throw 7; }, "\n[error]unknown expception in alternativeWorkerFunc", true},
        {[] { throw boost::thread_interrupted(); }, "\n[warning]receive signal to stop alternative thread", false},
    };
    for (const auto& c : cases) {
        auto options = testSessionOptions(rec);
        options.backend.flushOptionResults = [&c](std::vector<char>&) { c.fail(); };
        startServer(options);
        {
            nettest::Client client(m_port);
            ASSERT_TRUE(testaid::eventually([&] { return log.contains("\n[info]alternative thread terminated"); }))
                << c.line;
            EXPECT_TRUE(log.contains(c.line)) << log.text();
            if (c.ends) {
                EXPECT_TRUE(testaid::eventually([&] { return current()->isDisconnected(); })) << c.line;
            } else {
                client.send(marked(RESET_DATA, 'a'));
                EXPECT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; })) << c.line;
                EXPECT_TRUE(current()->isRunning()) << c.line;
            }
        }
        stopServer();
        log.clear();
        rec.clear();
    }
}

TEST_F(CustomServer, WorkerRepliesWaitForThePushOrTheDeadline) {
    auto options = testSessionOptions(rec);
    options.senderWait = std::chrono::hours(1);  // only a push wakes the sender
    startServer(options);
    nettest::Client client(m_port);
    // the sender waits on its empty queue
    ASSERT_TRUE(testaid::eventually([&] { return log.contains("session sending thread started"); }));
    client.send(marked(REQUEST_SERVICE_INFO, 'a'));
    ASSERT_TRUE(testaid::eventually([&] { return flow().replyBytes == 40; })) << "the reply is queued";
    // While the result poller passes three times, a woken sender would have written the reply.
    const unsigned polls = flow().resultPolls;
    ASSERT_TRUE(testaid::eventually([&] { return flow().resultPolls >= polls + 3; }));
    EXPECT_EQ(flow().replyBytes, 40u) << "the worker does not wake the sender";
    std::vector<char> reply;
    // From now on the result poller has something to push, and that push wakes the sender. The
    // waiting reply was queued earlier and so comes out ahead of the result.
    rec.pushResults = true;
    ASSERT_TRUE(client.readPacket(reply, 5s));
    EXPECT_EQ(reply.size(), 40u) << "the reply goes out first, with the next push";
    std::vector<char> pushed;
    ASSERT_TRUE(client.readPacket(pushed, 5s));
    std::uint32_t type = 0;
    std::memcpy(&type, pushed.data(), 4);
    EXPECT_EQ(type, 261u);
    // Bytes 12 to 27 are the id. A pushed result answers no request and carries zeros there.
    EXPECT_EQ(std::vector<char>(pushed.begin() + 12, pushed.begin() + 28), std::vector<char>(16, 0));
}

TEST_F(CustomServer, WorkerReplyGoesOutAtTheSendersDeadline) {
    auto options = testSessionOptions(rec);
    // No results are pushed in this test and the worker does not wake the sender, so the reply
    // leaves when this wait runs out, well inside the 5 s read limit.
    options.senderWait = 300ms;
    startServer(options);
    nettest::Client client(m_port);
    client.send(marked(REQUEST_SERVICE_INFO, 'a'));
    std::vector<char> reply;
    ASSERT_TRUE(client.readPacket(reply, 5s));
    EXPECT_EQ(reply[28], 'a');
}

TEST_F(CustomServer, LargeReplyIsWrittenInPieces) {
    auto options = testSessionOptions(rec);
    startServer(options);
    nettest::Client client(m_port);
    client.send(marked(OPTION_CALCULATOR, 'z'));
    std::vector<char> reply;
    // However many writes carried it, the client must get back one whole packet with its marker in
    // place.
    ASSERT_TRUE(client.readPacket(reply, 10s));
    EXPECT_EQ(reply.size(), 200000u);
    EXPECT_EQ(reply[28], 'z');
}

namespace {
// Records the size of each write call; accepts at most 70,000 bytes per call.
struct FakeStream {
    std::vector<std::size_t> writes;
    std::size_t total = 0;
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        // The cap lies above the 65536 bytes that the test allows per call, so the recorded sizes
        // show the writer's limit and not the stream's.
        std::size_t n = std::min<std::size_t>(boost::asio::buffer_size(buffers), 70000);
        writes.push_back(n);
        total += n;
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        // Forwards to the overload above, so a write is recorded whichever form the writer calls.
        boost::system::error_code ec;
        return write_some(buffers, ec);
    }
};
}  // namespace

TEST(PacketWriter, NoWriteCallGetsMoreThanTheLargestWrite) {
    FakeStream stream;
    writePacketInPieces(stream, std::vector<char>(200000, 'p'), 65536);
    EXPECT_EQ(stream.total, 200000u);
    // 3 * 65536 is 196608, which leaves 3392 of the 200000 bytes for the last write.
    EXPECT_EQ(stream.writes, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
}

TEST(Session, NeverConnectedSessionDisconnectsNothing) {
    Logging::Capture log;
    boost::asio::io_context io;
    Recorder rec;
    {
        // Nothing else holds the session, so its destructor runs at the end of this scope and its
        // log lines can be checked after it.
        auto s = boost::make_shared<session>(io, testSessionOptions(rec));
        s->disconnect();  // stopped and nothing under way: returns at once
    }
    EXPECT_TRUE(log.contains("\n[info]session destructor:"));
    EXPECT_FALSE(log.contains("disconnect: "));
    EXPECT_TRUE(log.contains("\n[info]Finish destroying StatsCollector, success"));
    // Without a connection no clean-up step runs, neither from disconnect nor from the destructor.
    EXPECT_TRUE(rec.all().empty());
}

TEST(Session, DestroyingARunningSessionDisconnectsIt) {
    Logging::Capture log;
    // The recorder and the log live outside the scope below, because they must still take entries
    // while the server and its session are destroyed.
    Recorder rec;
    {
        boost::asio::io_context io;
        ServerOptions so;
        so.firstUpdateCheck = std::chrono::hours(1);
        so.checkForNewVersion = [] {};
        so.session = testSessionOptions(rec);
        server srv(io, 0, so);
        std::thread ioThread([&io] { io.run(); });
        nettest::Client client(srv.port());
        client.send(marked(RESET_DATA, 'a'));
        ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
        // No thread may still be running the io_context when the scope destroys it together with
        // the server.
        io.stop();
        ioThread.join();
    }
    EXPECT_EQ(rec.named("clearBridge").size(), 1u);
    const std::string text = log.text();
    EXPECT_LT(text.find("\n[warning]~server"), text.find("\n[info]Finish server destruction"));
    // The session disconnects only after the server has logged the end of its own destruction, and
    // the recorded clearBridge shows that the clean-up ran to its last step.
    EXPECT_LT(text.find("\n[info]Finish server destruction"), text.find("\n[info]disconnect: "));
}

namespace {
// Disconnects its own session from the worker thread, then keeps working past the destructor's
// wait for that thread.
class OutlivingHandler : public Handlers::BaseHandler {
public:
    // The target is an atomic pointer because the handler is made before its session is known; the
    // test fills it in later, while the worker thread reads it.
    OutlivingHandler(Recorder& r, std::atomic<session*>& target) : m_r(r), m_target(target) {}
    ~OutlivingHandler() override {
        // Instances that never handled a packet, such as the one made for the second client's
        // session, must leave no entry.
        if (m_used) m_r.add("outlivingHandlerGone");
    }
    void handle(RequestStream&, std::vector<char>&, const std::vector<char>&) override {
        m_used = true;
        // Runs on the very thread that a disconnection otherwise waits for; the entry recorded
        // next shows that the call returns here all the same.
        m_target.load()->disconnect();
        m_r.add("disconnectedItself");
        m_r.waitAtGate();
    }

private:
    Recorder& m_r;
    std::atomic<session*>& m_target;
    bool m_used = false;
};
}  // namespace

TEST_F(CustomServer, StateOfAThreadOutlivingTheDestructorsWaitIsFreedWhenTheThreadEnds) {
    std::atomic<session*> target{nullptr};
    auto options = testSessionOptions(rec);
    options.threadWait = 50ms;
    // Copied first, because the member is replaced next: calling it through options would reach
    // the new function again.
    const auto base = options.registerHandlers;
    options.registerHandlers = [this, &target, base](PacketProcessor& p) {
        p.registerHandler(SET_CALCULATION_SETTINGS, boost::make_shared<OutlivingHandler>(rec, target));
        base(p);
    };
    startServer(options);
    nettest::Client first(m_port);
    first.send(marked(RESET_DATA, 'a'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    // A raw pointer on purpose: a shared one held here would keep the session alive, and its
    // destructor would not run when the second client replaces it. It is set before the packet
    // whose handler reads it.
    target = current().get();
    first.send(marked(SET_CALCULATION_SETTINGS, 's'));
    ASSERT_TRUE(testaid::eventually([&] { return !rec.named("disconnectedItself").empty(); }));
    // the next client replaces the session, whose destructor gives up on the busy worker
    nettest::Client second(m_port);
    // The collector's line after the destructor's shows that the destructor has got past its wait
    // of 50 ms while the gate is still shut.
    ASSERT_TRUE(testaid::eventually([&] {
        const std::string text = log.text();
        const auto destructor = text.find("\n[info]session destructor:");
        return destructor != std::string::npos &&
               text.find("\n[info]Start destroying StatsCollector", destructor) != std::string::npos;
    }));
    EXPECT_TRUE(rec.named("outlivingHandlerGone").empty()) << "the handler still runs";
    // Now the handler can return and the worker thread can end, which releases the state it kept
    // alive, the handler included.
    rec.openGate();
    EXPECT_TRUE(testaid::eventually([&] { return !rec.named("outlivingHandlerGone").empty(); }));
}

TEST_F(ServerFixture, DisconnectionEndsASenderBlockedOnAClientThatReadsNothing) {
    nettest::Client client(m_port);
    std::vector<char> many;
    for (int i = 0; i < 80; ++i) {  // 16 MB of replies, more than the socket buffers hold
        const auto p = marked(OPTION_CALCULATOR, 'x');
        many.insert(many.end(), p.begin(), p.end());
    }
    client.send(many);
    // With all 80 packets handled, the worker is free, and the sender, stuck with unread replies,
    // is what the disconnection has to end.
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 80; }));
    auto s = current();
    std::atomic<bool> done{false};
    // On a separate thread, so that a disconnection which never returns fails the test instead of
    // hanging it.
    std::thread disconnecting([&] {
        s->disconnect();
        done = true;
    });
    const bool ended = testaid::eventually([&] { return done.load(); });
    // Closing the socket makes the blocked write fail, so that the join below can return. The
    // result is checked only after the join, since leaving the test earlier would destroy a
    // running thread.
    if (!ended) client.close();  // let the test end all the same
    disconnecting.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log.contains("\n[info]session send thread terminated"));
}
