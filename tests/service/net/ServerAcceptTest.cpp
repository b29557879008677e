#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/startup/ServiceWiring.h"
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
    so.acceptErrorLogInterval = 0ms;  // every failure logged: the retries show in the log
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
        ASSERT_TRUE(testaid::eventually([&] { return count(failed) >= 2; })) << log.text();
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
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 3; }));
    EXPECT_EQ(count("------------started: "), 3u);
}

// The counts of the accept-failure lines in the log.
std::vector<unsigned long> failureCounts(const std::string& log) {
    const std::string marker = ", failed accepts since the last line: ";
    std::vector<unsigned long> counts;
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        counts.push_back(std::stoul(log.substr(at + marker.size())));
    return counts;
}

TEST_F(CustomServer, ALastingAcceptFailureIsLoggedOncePerIntervalWithItsCount) {
    ServerOptions so;
    so.acceptRetryPause = 5ms;
    so.acceptErrorLogInterval = 400ms;
    auto options = testSessionOptions(rec);
    // Only the accepts run while descriptors are out: the sanitizers' first check of a type needs
    // one, and the live session's threads would make such checks meanwhile.
    options.resultPollPeriod = std::chrono::hours(1);
    options.senderWait = std::chrono::hours(1);
    startServer(options, so);
    const std::string failed = "\n[warning]handle_accept, error, reset session:system:" + std::to_string(EMFILE);
    // A client served first, so that the session threads have run before descriptors run out.
    nettest::Client first(m_port);
    first.send(marked(RESET_DATA, 'f'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    // Kept open: a connection that ends while descriptors are out would have its session checked.
    std::vector<std::unique_ptr<nettest::Client>> clients;
    for (int episode = 0; episode < 2; ++episode) {
        SCOPED_TRACE(episode);
        log.clear();
        DescriptorsExhausted exhausted;
        clients.emplace_back(new nettest::Client(m_port, [&] { exhausted.now(); }));
        nettest::Client& client = *clients.back();
        ASSERT_TRUE(client.connected());
        // About 1.2 s of failures, one every 5 ms or so.
        std::this_thread::sleep_for(1200ms);
        // One reading of the log for both figures: the next line may be due just now.
        const std::string text = log.text();
        const std::vector<unsigned long> counts = failureCounts(text);
        exhausted.restore();
        EXPECT_EQ(count(failed, text), counts.size());
        ASSERT_GE(counts.size(), 2u) << log.text();
        EXPECT_LE(counts.size(), 4u) << log.text();
        EXPECT_EQ(counts[0], 1u) << "the first failure is logged at once, also in a later episode";
        // Some 80 at 5 ms each; a loaded machine runs the retries less often.
        EXPECT_GT(counts[1], 1u) << "later lines count the failures since the line before";
        // Served once the failure has cleared.
        client.send(marked(RESET_DATA, 'a'));
        ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 2u + episode; })) << log.text();
    }
}

TEST_F(CustomServer, HandOverWithoutTheLibraryTakesThePauseAndLittleMore) {
    auto options = testSessionOptions(rec);
    options.backend = serviceSessionBackend();  // no library: the purge fails, nothing is waited for
    options.pauseBeforeCleanUp = 100ms;
    // Waits that a disconnection must cut short: were they waited out, the hand-over would take hours.
    options.resultPollPeriod = std::chrono::hours(1);
    options.senderWait = std::chrono::hours(1);
    startServer(options);
    nettest::Client first(m_port);
    first.send(marked(RESET_DATA, '1'));
    ASSERT_TRUE(testaid::eventually([&] { return rec.named("packet").size() == 1; }));
    log.clear();
    const auto connecting = Clock::now();
    nettest::Client second(m_port);
    ASSERT_TRUE(testaid::eventually([&] { return log.contains("------------started: "); }, 60s));
    const auto took = Clock::now() - connecting;
    EXPECT_TRUE(log.contains("\n[error] disconnect exception: m_pfPurgeProcessingQueues is null"));
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 100ms + 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
