#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/service/net/SessionTestSupport.h"

using namespace nettest;

namespace {

// Leaves the process no descriptor to spare until restored, as when a system runs out of them.
// (The sanitizers need descriptors for their first check of a type, so the threads that run
// meanwhile are ones that have run before.)
class DescriptorsExhausted {
public:
    DescriptorsExhausted() { getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorsExhausted() { restore(); }
    void now() {
        // The lowest free descriptor becomes the limit: no new one can be made.
        const int lowest = fcntl(0, F_DUPFD, 0);
        ASSERT_GE(lowest, 0);
        close(lowest);
        rlimit limit = m_saved;
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    void restore() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

}  // namespace

TEST_F(CustomServer, AcceptingGoesOnAfterFailedAccepts) {
    ServerOptions so;
    so.acceptRetryPause = 20ms;
    startServer(testSessionOptions(rec), so);
    // A live client first: the failures below must not end what it is served.
    nettest::Client live(m_port);
    live.send(marked(REQUEST_SERVICE_INFO, 'l'));
    std::vector<char> reply;
    ASSERT_TRUE(live.readPacket(reply));
    const std::string failed = "\n[warning]handle_accept, error, reset session:system:" + std::to_string(EMFILE);
    {
        DescriptorsExhausted exhausted;
        // The client's socket exists; the accept of its connection finds no descriptor.
        nettest::Client client(m_port, [&] { exhausted.now(); });
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(nettest::eventually([&] { return count(failed) >= 2; })) << log.text();
        EXPECT_EQ(count("------------started: "), 1u);
        exhausted.restore();
        // the connection waited in the backlog and is served by the next accept
        client.send(marked(REQUEST_SERVICE_INFO, 'a'));
        ASSERT_TRUE(client.readPacket(reply));
        EXPECT_EQ(reply[PacketHeader::kSize], 'a');
    }
    // and so is the next connection
    nettest::Client next(m_port);
    next.send(marked(RESET_DATA, 'b'));
    ASSERT_TRUE(nettest::eventually([&] { return rec.named("packet").size() == 3; }));
    EXPECT_EQ(count("------------started: "), 3u);
}

TEST_F(CustomServer, HandOverWithoutTheLibraryTakesThePauseAndLittleMore) {
    auto options = testSessionOptions(rec);
    options.backend = SessionBackend::service();  // no library: the purge fails, nothing is waited for
    options.pauseBeforeCleanUp = 100ms;
    // Waits that a disconnection must cut short: were they waited out, the hand-over would take hours.
    options.resultPollPeriod = std::chrono::hours(1);
    options.senderWait = std::chrono::hours(1);
    startServer(options);
    nettest::Client first(m_port);
    first.send(marked(RESET_DATA, '1'));
    ASSERT_TRUE(nettest::eventually([&] { return rec.named("packet").size() == 1; }));
    log.clear();
    const auto connecting = Clock::now();
    nettest::Client second(m_port);
    ASSERT_TRUE(nettest::eventually([&] { return log.contains("------------started: "); }, 60s));
    const auto took = Clock::now() - connecting;
    EXPECT_TRUE(log.contains("\n[error] disconnect exception: m_pfPurgeProcessingQueues is null"));
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 100ms + 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
