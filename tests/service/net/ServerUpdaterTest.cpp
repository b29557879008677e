#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/all.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/exceptions.hpp>

#include "common/Logging.h"
#include "service/net/server.h"
#include "service/startup/ServiceWiring.h"
#include "service/update/AutoUpdater.h"
#include "service/update/ConfigInfo.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Polling.h"
#include "tests/service/FakeHttpServer.h"
#include "tests/service/NetTestSupport.h"
#include "tests/service/SettingsObject.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Port 0 is passed beside these options, so the system picks a free port. The hour-long statistics
// period lies far beyond the length of a test.
ServerOptions updaterOptions(std::chrono::milliseconds first, std::chrono::milliseconds period,
                             std::function<void()> check) {
    ServerOptions o;
    o.firstUpdateCheck = first;
    o.updatePeriod = period;
    o.checkForNewVersion = std::move(check);
    o.session.statsPeriod = std::chrono::hours(1);
    return o;
}
}  // namespace

TEST(ServerUpdater, FirstCheckAfterTheDelayThenOnePeriodAfterEachCheckEnds) {
    Logging::Capture log;
    boost::asio::io_context io;
    // Guards both vectors: the check fills them on the updater's thread while the test polls their
    // size.
    std::mutex m;
    std::vector<Clock::time_point> starts, ends;
    const auto created = Clock::now();
    {
        server srv(io, 0, updaterOptions(80ms, 120ms, [&] {
                       std::lock_guard<std::mutex> lock(m);
                       starts.push_back(Clock::now());
                       std::this_thread::sleep_for(30ms);  // a check that takes a while
                       ends.push_back(Clock::now());
                   }));
        // Three finished checks give two gaps to measure, and make sure that starts[0] exists
        // below.
        ASSERT_TRUE(testaid::eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return ends.size() >= 3;
        }));
    }
    std::lock_guard<std::mutex> lock(m);
    EXPECT_GE(starts[0] - created, 80ms);
    // Measured from the end of one check to the start of the next. With a 30 ms check and a 120 ms
    // period, a schedule counted from start to start would leave only about 90 ms here.
    for (std::size_t i = 1; i < ends.size() && i < starts.size(); ++i) EXPECT_GE(starts[i] - ends[i - 1], 120ms);
    const std::string text = log.text();
    const auto interrupted = text.find("\n[warning]Updater interrupted");
    ASSERT_NE(interrupted, std::string::npos);
    // find gives npos, the largest value, for a missing line, so a missing start line fails this
    // comparison and a missing exit line fails the last one.
    EXPECT_LT(text.find("\n[info]Updater thread was started"), interrupted);
    EXPECT_LT(interrupted, text.find("\n[info]Updater thread func exit"));
    EXPECT_LT(text.find("\n[info]Updater thread func exit"), text.find("\n[info]Updater thread was stopped"));
}

TEST(ServerUpdater, DestroyingTheServerDuringTheFirstSleepEndsTheUpdaterAtOnce) {
    Logging::Capture log;
    boost::asio::io_context io;
    std::atomic<int> checks{0};
    const auto started = Clock::now();
    { server srv(io, 0, updaterOptions(std::chrono::hours(1), std::chrono::hours(1), [&] { ++checks; })); }
    // Generous for a slow machine, yet far below the hour that an uninterrupted sleep would last.
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(checks.load(), 0);
    EXPECT_TRUE(log.contains("\n[warning]Updater interrupted"));
    EXPECT_TRUE(log.contains("\n[info]Updater thread func exit"));
}

namespace {

// A failure of each kind, and the line it leaves in a check, which the schedule survives, and
// outside the checks, where it ends the updater's thread.
const struct UpdaterFailure {
    std::function<void()> fail;
    const char* line;  // in a check
    std::string outsideLine;
} kUpdaterFailures[] = {
    {[] { throw boost::thread_resource_error(); }, "\n[error]Updater thread_exception: ",
     std::string("\n[error]Updater thread_exception: ") + boost::thread_resource_error().what()},
    {[] { throw boost::enable_error_info(std::runtime_error("boom")); }, "\n[error]Updater exception: boom",
     "\n[error]Updater exception"},
    {[] { throw std::runtime_error("boom"); }, "\n[error]Updater unknown exception: boom",
     "\n[error]Updater unknown exception"},
    {[] { throw 7; }, "\n[error]Updater unknown exception", "\n[error]Updater unknown exception"},
};

}  // namespace

TEST(ServerUpdater, AFailedCheckIsLoggedAndTheScheduleGoesOn) {
    for (const auto& c : kUpdaterFailures) {
        Logging::Capture log;
        boost::asio::io_context io;
        std::atomic<int> checks{0};
        {
            // Every check fails; the third one shows that the first two did not end the schedule.
            server srv(io, 0, updaterOptions(1ms, 1ms, [&] {
                           ++checks;
                           c.fail();
                       }));
            ASSERT_TRUE(testaid::eventually([&] { return checks.load() >= 3; })) << c.line;
            EXPECT_FALSE(log.contains("Updater thread func exit")) << c.line;
        }
        const std::string text = log.text();
        std::size_t failures = 0;
        for (std::size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) ++failures;
        EXPECT_GE(failures, 2u) << c.line;
        EXPECT_TRUE(log.contains("\n[info]Updater thread func exit")) << c.line;
    }
}

// A failure outside the checks (here the pause before the first one) ends the updater's thread
// with a line of its kind; the server goes on.
TEST(ServerUpdater, AFailureOutsideTheChecksEndsTheUpdaterWithItsLine) {
    for (const auto& c : kUpdaterFailures) {
        Logging::Capture log;
        boost::asio::io_context io;
        std::atomic<int> checks{0};
        ServerOptions o = updaterOptions(1ms, 1ms, [&] { ++checks; });
        o.updaterPause = [&c](std::chrono::milliseconds) { c.fail(); };
        {
            server srv(io, 0, o);
            ASSERT_TRUE(testaid::eventually([&] { return log.contains("\n[info]Updater thread func exit"); }))
                << c.outsideLine;
            const std::vector<std::string> entries = log.entries();
            const auto exit = std::find(entries.begin(), entries.end(), "\n[info]Updater thread func exit");
            EXPECT_EQ(1, std::count(entries.begin(), exit, c.outsideLine)) << log.text();
        }
        EXPECT_EQ(0, checks.load()) << c.outsideLine;
    }
}

TEST(ServerUpdater, AProxyAddressThatIsNoAddressDoesNotStopTheChecks) {
    char name[] = "/tmp/tqr-updater-proxy-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    std::ofstream(dir + "/TqrLocalSvc.cfg") << "[AUTOUPDATE]\nUPDATE_SERVER_IP=updates.invalid\nUSE_PROXY=1"
                                            << "\nPROXY_IP=proxy.example.com\nPROXY_PORT=8080";
    testaid::useSettingsOf(dir);
    Logging::Capture log;
    {
        boost::asio::io_context io;
        server srv(io, 0, updaterOptions(1ms, 1ms, serviceServerOptions().checkForNewVersion));  // the service's own check
        ASSERT_TRUE(testaid::eventually([&] {
            const std::string text = log.text();
            const std::size_t first = text.find("\n[error]Updater exception");
            return first != std::string::npos && text.find("\n[error]Updater exception", first + 1) != std::string::npos;
        })) << log.text();
    }
    EXPECT_TRUE(log.contains("checking updates through proxy: proxy.example.com:8080"));
    testaid::dropSettings();
    boost::filesystem::remove_all(dir);
}

// The service's pause runs the downloads that clients ask for, on the updater's thread, and ends
// with the server like the sleep it replaces.
TEST(ServerUpdater, TheServicesPauseRunsTheDownloadsClientsAskFor) {
    httptest::FakeHttpServer proxy([](const std::string&) { return httptest::Reply{httptest::withLength("unsigned")}; });
    char name[] = "/tmp/tqr-updater-requested-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    std::ofstream(dir + "/TqrLocalSvc.cfg") << "[AUTOUPDATE]\nUPDATE_SERVER_IP=updates.invalid\nUSE_PROXY=1"
                                            << "\nPROXY_IP=127.0.0.1\nPROXY_PORT=" << proxy.port();
    testaid::useSettingsOf(dir);
    Logging::Capture log;
    std::atomic<int> checks{0};
    ServerOptions o = updaterOptions(std::chrono::hours(1), std::chrono::hours(1), [&] { ++checks; });
    o.updaterPause = serviceServerOptions().updaterPause;
    const auto started = Clock::now();
    {
        boost::asio::io_context io;
        server srv(io, 0, o);
        for (int i = 0; i < 2; ++i) {
            AutoUpdater::requestDownload();
            ASSERT_TRUE(testaid::eventually([&] { return proxy.requests().size() == static_cast<std::size_t>(i + 1); }));
            ASSERT_TRUE(testaid::eventually([&] { return log.contains("download discarded"); })) << log.text();
        }
    }
    EXPECT_LT(Clock::now() - started, 10s);
    EXPECT_EQ(0, checks.load());
    EXPECT_TRUE(log.contains("\n[warning]Updater interrupted"));
    testaid::dropSettings();
    boost::filesystem::remove_all(dir);
}
