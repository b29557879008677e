/*
 * Drives the service's updater against a fake HTTP server on this machine, from the version check
 * through download and verification to the replaced executable. The fixture gives a test its own
 * directory with a stand-alone target file and swaps the process-wide updater options, so that an
 * exit is recorded instead of carried out. A test then writes settings, points the client at the
 * fake server's port and judges the outcome by the captured log, the target's bytes and mode, the
 * recorded exits and the requests the server saw. Tests of the verification skip the network and
 * hand the downloaded bytes straight to downloadVersionResponse. Options, settings object and the
 * callback's globals are shared by the whole process, so they are set before a request starts and
 * put back afterwards.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "common/Logging.h"
#include "service/net/server.h"
#include "service/startup/ServiceWiring.h"
#include "service/update/AutoUpdater.h"
#include "service/update/ConfigInfo.h"
#include "service/update/client.h"
#include "tests/common/LogCapture.h"
#include "tests/service/FakeHttpServer.h"
#include "tests/service/ReleaseSigning.h"
#include "tests/service/SettingsObject.h"

namespace {

using namespace std::chrono_literals;
using httptest::FakeHttpServer;
using httptest::ok;
using httptest::Reply;
using httptest::withLength;

using releasetest::KeyPair;

// Copies by iterator, so NUL bytes inside a body survive.
std::vector<char> bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so comparing with the expected content also catches a missing file.
std::string readFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a failing stat yields mode 0, which matches none of the modes expected
    // here.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type and keeps the permission, set-id and sticky bits: a regular file's
    // 0100755 becomes 0755.
    return st.st_mode & 07777;
}

// ---- fixture: a temporary service directory, its settings and the updater's hooks ----

std::vector<char> g_body;
// Counted apart from the body, because an empty body that was delivered and a body that never came
// both leave g_body empty.
int g_callbacks = 0;
// Handed to the client by address as its completion callback, so it has to leave its result in
// globals.
void recordBody(const std::vector<char>& body) {
    g_body = body;
    ++g_callbacks;
}

// GoogleTest constructs the fixture anew for each test, so the key pair and the recorded exits
// never carry over from one test to the next. The options do, which is why SetUp saves them and
// TearDown restores them.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/tqr-updater-XXXXXX";
        m_dir = ::mkdtemp(name);
        m_target = m_dir + "/TqrLocalSvc";
        // The temporary stream closes at the end of the statement, so the content is on file
        // before the mode is set and before a test reads it.
        std::ofstream(m_target.c_str(), std::ios::binary) << "old executable";
        ::chmod(m_target.c_str(), 0755);

        // A copy, taken before the first change below; the reference on the next line then edits
        // the shared object itself.
        m_saved = AutoUpdater::options();
        UpdaterOptions& o = AutoUpdater::options();
        o.directory = m_dir;
        // Captures this fixture, so the action must not stay in the shared options after the test;
        // the restore in TearDown removes it.
        o.exitAction = [this](int status) { m_exits.push_back(status); };
        o.publicKey = m_key.publicKey();
        // Both sets get the same step limits: ample for a local server, yet short enough that a
        // hanging step ends the test. The limit for the whole exchange is left at its default.
        for (ClientLimits* l : {&o.checkLimits, &o.downloadLimits}) {
            l->resolve = l->connect = l->write = l->statusLine = l->headers = l->body = 3000ms;
        }
        g_body.clear();
        g_callbacks = 0;
    }
    void TearDown() override {
        // Also drops the hooks a test installed, such as a failing changeMode or an exitAction
        // holding references to locals.
        AutoUpdater::options() = m_saved;
        // The settings came from a file in the directory removed next, so the next test must not
        // go on with them.
        testaid::dropSettings();
        boost::filesystem::remove_all(m_dir);
    }

    // Writes the settings file and makes the one settings object read it.
    void settings(const std::string& server, bool useProxy, int proxyPort, const std::string& proxyIp = "127.0.0.1") {
        // Opening truncates, so a second call within one test replaces the earlier settings
        // completely. The stream is closed by the end of this statement, before the file is read
        // back.
        std::ofstream(m_dir + "/TqrLocalSvc.cfg") << "[AUTOUPDATE]\nUPDATE_SERVER_IP=" << server
                                                 << "\nCHECK_VERSION_PATH=/check?version=\nDOWNLOAD_VERSION_PATH=/download"
                                                 << "\nUSE_PROXY=" << (useProxy ? 1 : 0) << "\nPROXY_IP=" << proxyIp
                                                 << "\nPROXY_PORT=" << proxyPort;
        testaid::useSettingsOf(m_dir);
    }
    // Direct requests to 127.0.0.1 on the fake server's port.
    void direct(unsigned short port) {
        // The settings hold no port for direct requests; it comes from the limits, and the check
        // and the download each read their own set.
        settings("127.0.0.1", false, 0);
        AutoUpdater::options().checkLimits.directPort = std::to_string(port);
        AutoUpdater::options().downloadLimits.directPort = std::to_string(port);
    }

    // The mode tells as much as the content: an installed release ends up with 0700, so 0755 shows
    // that the original file is still there.
    void expectTargetUntouched() {
        EXPECT_EQ("old executable", readFile(m_target));
        EXPECT_EQ(0755u, modeOf(m_target));
        EXPECT_TRUE(m_exits.empty());
        expectNoTemporaryFiles();
    }
    // A download is held under a name containing "download" beside the target until it is
    // installed or dropped. Looking for that word in the file names finds a leftover without
    // knowing its random suffix.
    void expectNoTemporaryFiles() {
        // The default-constructed iterator serves as the end of the listing.
        for (boost::filesystem::directory_iterator it(m_dir), end; it != end; ++it)
            EXPECT_EQ(std::string::npos, it->path().filename().string().find("download")) << it->path();
    }

    KeyPair m_key;
    std::string m_dir, m_target;
    // Exit statuses in the order they were asked for; a successful install leaves exactly one
    // entry, 1.
    std::vector<int> m_exits;
    UpdaterOptions m_saved;
};

// ---- the HTTP exchange ----

struct ExchangeCase {
    const char* name;
    Reply reply;
    // Whether the callback is expected to run at all. The body is compared only when this is true.
    bool delivered;
    std::string body;
    const char* log;  // expected fragment, or empty
};

TEST_F(UpdaterTest, ExchangeTable) {
    // 71680 bytes without a line break, more than the 65536 a status line may have, so the reader
    // has to give up while still looking for its end.
    const std::string lots(70 * 1024, 'h');
    // A content length is accepted from 0 to 64 inclusive under the check's limits, so 65 is the
    // first refused value. A number too long for 64 bits is reported as 1152921504606846976, which
    // is 2 to the power 60, and is therefore refused as well. With fewer bytes than announced the
    // body keeps the announced size: "ab" for a length of 5 arrives as those two bytes and three
    // zeros.
    const ExchangeCase cases[] = {
        {"plain body", {withLength("1")}, true, "1", "\n[info]read headers:Content-Length: 1\r"},
        {"HTTP/1.0 accepted", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab"}, true, "ab", ""},
        {"status 301 stops", {"HTTP/1.1 301 Moved\r\nLocation: x\r\n\r\n"}, false, "",
         "\n[error]Response returned with status code 301"},
        {"not HTTP", {"HTTX/1.1 200 OK\r\n\r\n"}, false, "", "\n[error]Invalid response:system:0"},
        {"no Content-Length gives empty body", {ok("Server: fake\r\n", "abc")}, true, "", ""},
        {"lower-case header ignored", {ok("content-length: 3\r\n", "abc")}, true, "", ""},
        {"blanks before the number", {ok("Content-Length:   12\r\n", "abcdefghijkl")}, true, "abcdefghijkl", ""},
        {"prefix shifts the number", {ok("X-Content-Length: 12\r\n", "abcdefghijkl")}, true, "", ""},
        {"later header replaces", {ok("Content-Length: 9\r\nContent-Length: 2\r\n", "abc")}, true, "ab", ""},
        {"more bytes than announced", {ok("Content-Length: 3\r\n", "abcdef")}, true, "abc", ""},
        {"fewer bytes are zeros", {ok("Content-Length: 5\r\n", "ab")}, true, std::string("ab\0\0\0", 5), ""},
        {"silent server", {"", Reply::Hold}, false, "",
         "\n[error]handle_read_status_line: no answer within 300 ms, request abandoned"},
        {"silent after headers", {ok("Content-Length: 5\r\n", "ab"), Reply::Hold}, false, "",
         "\n[error]handle_read_content: no answer within 300 ms, request abandoned"},
        // Done when the announced bytes are in, whether or not the server closes.
        {"whole body, then held open", {ok("Content-Length: 5\r\n", "abcde"), Reply::Hold}, true, "abcde", ""},
        {"no Content-Length, then held open", {ok("Server: fake\r\n", "abc"), Reply::Hold}, true, "", ""},
        {"body after the headers, then held open",
         {ok("Content-Length: 5\r\n", "abcde"), Reply::Trickle, 40, 10ms}, true, "abcde", ""},
        {"status line past the bound", {lots}, false, "",
         "\n[error]handle_read_status_line: status line longer than 65536 bytes"},
        {"headers past the bound", {"HTTP/1.1 200 OK\r\n", Reply::FloodHeaders}, false, "",
         "\n[error]handle_read_headers: headers longer than 65536 bytes"},
        {"huge length", {ok("Content-Length: 99999999999999\r\n", "1")}, false, "",
         "\n[error]handle_read_headers: content length 99999999999999 outside 0 to 64"},
        {"just over the cap", {ok("Content-Length: 65\r\n", "1")}, false, "",
         "\n[error]handle_read_headers: content length 65 outside 0 to 64"},
        {"negative length", {ok("Content-Length: -5\r\n", "1")}, false, "",
         "\n[error]handle_read_headers: content length -5 outside 0 to 64"},
        {"length past 64 bits", {ok("Content-Length: 123456789012345678901234567890\r\n", "1")}, false, "",
         "\n[error]handle_read_headers: content length 1152921504606846976 outside 0 to 64"},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server([&c](const std::string&) { return c.reply; });
        direct(server.port());
        // A copy, so the shorter limits below hold for this exchange alone.
        ClientLimits limits = AutoUpdater::options().checkLimits;
        // The silent cases stop at these two steps; 300 ms keeps them quick and is the figure
        // their expected log lines name.
        limits.statusLine = limits.body = 300ms;
        g_callbacks = 0;
        g_body.clear();
        Logging::Capture cap;
        const auto start = std::chrono::steady_clock::now();
        {
            // The client queues its work on construction and run() returns once nothing is left to
            // do, whether the body was delivered or the request abandoned. The client is declared
            // after the io_context it uses and so is destroyed before it.
            boost::asio::io_context io;
            client cl(io, "127.0.0.1", "/path", "", 0, &recordBody, "TqrLocalSvc", limits);
            io.run();
        }
        // Below the 3000 ms of the other steps, so a case that finishes only because one of those
        // limits expired fails here. This is what proves that a complete body does not wait for
        // the server to close.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
        EXPECT_EQ(c.delivered ? 1 : 0, g_callbacks);
        if (c.delivered) {
            EXPECT_EQ(c.body, std::string(g_body.begin(), g_body.end()));
        }
        // An empty fragment marks a case without a particular log line to look for.
        if (*c.log) {
            EXPECT_TRUE(cap.contains(c.log)) << cap.text();
        }
        EXPECT_TRUE(cap.contains("\n[info]checking updates through http: 127.0.0.1"));
        // Has to be an ASSERT, because the next check reads the first element.
        ASSERT_EQ(1u, server.requests().size());
        // The request line carries the absolute URL even without a proxy.
        EXPECT_EQ("GET http://127.0.0.1/path HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TqrLocalSvc\r\n"
                  "Accept: */*\r\nConnection: close\r\n\r\n",
                  server.requests()[0]);
    }
}

// Each step within its own limit, but the whole exchange past its deadline.
TEST_F(UpdaterTest, TheWholeExchangeHasADeadline) {
    // The status line takes the first 17 bytes, the header lines another 37, and the body 100.
    const std::string headers = "HTTP/1.1 200 OK\r\nServer: fake\r\nContent-Length: 100\r\n\r\n";
    // At one byte per 50 ms about 12 bytes arrive within 600 ms. That is too few for the 17 of the
    // status line, the 37 of the headers or the 100 of the body, so the deadline strikes in the
    // step named by the case. Changing the header text means recounting the 17.
    const struct {
        const char* step;
        std::size_t first;  // bytes sent at once, the rest one per 50 ms
    } cases[] = {{"handle_read_status_line", 0}, {"handle_read_headers", 17}, {"handle_read_content", headers.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        FakeHttpServer server(
            [&](const std::string&) { return Reply{headers + std::string(100, 'b'), Reply::Trickle, c.first, 50ms}; });
        direct(server.port());
        ClientLimits limits = AutoUpdater::options().downloadLimits;
        // Far below the 3000 ms of the single steps, so no step limit can expire first.
        limits.total = 600ms;
        Logging::Capture cap;
        const auto start = std::chrono::steady_clock::now();
        {
            boost::asio::io_context io;
            client cl(io, "127.0.0.1", "/path", "", 0, &recordBody, "TqrLocalSvc", limits);
            io.run();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // The clock was started before the client existed, so a deadline that is kept cannot show
        // less than 600 ms.
        EXPECT_GE(took, 600ms);
        EXPECT_LT(took, 2500ms);
        EXPECT_EQ(0, g_callbacks);
        EXPECT_TRUE(cap.contains(std::string("\n[error]") + c.step + ": exchange not done within 600 ms, request abandoned"))
            << cap.text();
    }
}

TEST_F(UpdaterTest, FailedStepsAreLogged) {
    // A port with nothing listening: bound, then closed again.
    unsigned short closedPort;
    {
        // The server picks a port and gives it up at the end of the block; the number stays behind
        // for a connection attempt that finds no listener.
        FakeHttpServer gone([](const std::string&) { return Reply{}; });
        closedPort = gone.port();
    }
    direct(closedPort);
    Logging::Capture cap;
    AutoUpdater::checkForNewVersion();
    EXPECT_TRUE(cap.contains("\n[error]handle_connect: ")) << cap.text();

    // Emptied so that the connect failure above cannot satisfy the next expectation.
    cap.clear();
    // The top-level domain "invalid" is reserved and never resolves. The proxy is off, so the
    // client has to look the name up itself.
    settings("name.invalid", false, 0);
    AutoUpdater::checkForNewVersion();
    EXPECT_TRUE(cap.contains("\n[error]handle_resolve: ")) << cap.text();
}

TEST_F(UpdaterTest, UnsafeServerOrPathIsNotSent) {
    FakeHttpServer server([](const std::string&) { return Reply{withLength("1")}; });
    direct(server.port());
    // Server name and path are written into the request text, where a line break would start a
    // header of its own and a blank would end the URL early. The explicit length of 11 keeps the
    // NUL and the x behind it, which a plain C string would cut off.
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1\r\nX-Injected: 1", "/path"},
        {"127.0.0.1", "/path HTTP/1.1\r\nX-Injected: 1"},
        {"127.0.0.1", "/pa\nth"},
        {std::string("127.0.0.1\0x", 11), "/path"},
        {"127.0.0.1", "/a b"},
        {"127.0.0.1", "/path#fragment"},
    };
    for (const auto& c : cases) {
        Logging::Capture cap;
        boost::asio::io_context io;
        client cl(io, c.first, c.second, "", 0, &recordBody, "TqrLocalSvc", AutoUpdater::options().checkLimits);
        io.run();
        EXPECT_TRUE(cap.contains("\n[error]request refused: the server name or path holds a line break, NUL, blank or \"#\""));
        EXPECT_FALSE(cap.contains("GET http://"));
    }
    // Checked after the loop, so it covers all cases together: no callback and no request reached
    // the server.
    EXPECT_EQ(0, g_callbacks);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterTest, ProxyModeDoesNoLookupAndNamesTheServer) {
    FakeHttpServer proxy([](const std::string&) { return Reply{withLength("0")}; });
    // The server name cannot be resolved, so an answer shows that the client connected to the
    // proxy's address and left the name to the proxy.
    settings("updates.invalid", true, proxy.port());
    AutoUpdater::options().checkLimits.directPort = "1";  // never used through a proxy
    Logging::Capture cap;
    AutoUpdater::checkForNewVersion();
    EXPECT_TRUE(cap.contains("\n[info]checking updates through proxy: 127.0.0.1:" + std::to_string(proxy.port())));
    EXPECT_TRUE(cap.contains("\n[info]checkVersion: 0")) << cap.text();
    ASSERT_EQ(1u, proxy.requests().size());
    EXPECT_EQ("GET http://updates.invalid/check?version=4.4.2.4 HTTP/1.1\r\nHost: updates.invalid\r\n"
              "User-Agent: TqrLocalSvc\r\nAccept: */*\r\nConnection: close\r\n\r\n",
              proxy.requests()[0]);
}

TEST_F(UpdaterTest, InvalidProxyAddressThrows) {
    // Unlike an unreachable or unknown server, which is logged, a proxy address that cannot be
    // parsed leaves checkForNewVersion as an exception, so a caller has to be ready for it.
    settings("updates.invalid", true, 3128, "not-an-address");
    EXPECT_THROW(AutoUpdater::checkForNewVersion(), boost::system::system_error);
}

TEST_F(UpdaterTest, SettingsStayUsableWhileACheckWaits) {
    FakeHttpServer server([](const std::string&) { return Reply{"", Reply::Hold}; });
    direct(server.port());
    // Long enough for the settings change to fall inside the wait.
    AutoUpdater::options().checkLimits.statusLine = 1000ms;
    Logging::Capture cap;
    // checkForNewVersion returns only after the exchange has ended, so it needs a thread of its
    // own here.
    std::thread updater([] { AutoUpdater::checkForNewVersion(); });
    // Waits up to 5 seconds for the request to arrive; from then on the updater is waiting for an
    // answer that does not come.
    for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(1u, server.requests().size());
    // The check now waits for its status line; a settings change must not wait for it.
    ConfigInfo::withInstance([](ConfigInfo& c) {
        c.PROXY_PORT = 1;
        c.save();
    });
    // The change above has returned while the check was still pending. Had it been blocked until
    // the check ended, the abandonment would already be in the log.
    EXPECT_FALSE(cap.contains("request abandoned"));
    updater.join();
    EXPECT_TRUE(cap.contains("\n[error]handle_read_status_line: no answer within 1000 ms, request abandoned"));
}

// ---- the check answer ----

TEST_F(UpdaterTest, OnlyTheSingleByteOneStartsTheDownload) {
    // The answer is compared as a whole, so a line end, a blank or a second digit makes it a
    // refusal, and so does an empty body.
    const struct {
        std::string body;
        bool download;
    } cases[] = {{"1", true}, {"1\n", false}, {" 1", false}, {"01", false}, {"11", false}, {"", false}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("body '" + c.body + "'");
        FakeHttpServer server([&c](const std::string& request) {
            // Searching backwards from position 0 tests for a prefix. The blank at its end makes
            // sure that nothing follows the version in the query.
            if (request.rfind("GET http://127.0.0.1/check?version=4.4.2.4 ", 0) == 0) return Reply{withLength(c.body)};
            return Reply{"HTTP/1.1 404 Not Found\r\n\r\n"};
        });
        direct(server.port());
        Logging::Capture cap;
        AutoUpdater::checkForNewVersion();
        EXPECT_TRUE(cap.contains("\n[info]checkVersion: " + c.body));
        EXPECT_EQ(c.download, cap.contains("\n[info]a new version detected"));
        // One request for the check and a second one only when the answer allows the download.
        EXPECT_EQ(c.download ? 2u : 1u, server.requests().size());
        if (c.download) {
            EXPECT_EQ(0u, server.requests()[1].rfind("GET http://127.0.0.1/download HTTP/1.1\r\n", 0));
            EXPECT_TRUE(cap.contains("\n[error]Response returned with status code 404"));
        }
        // Holds for the accepted answer too, because the download is answered with status 404.
        expectTargetUntouched();
    }
}

// ---- downloads ----

TEST_F(UpdaterTest, SignedReleaseReplacesTheTargetAndExits) {
    // The literal is split after the escape because E is a hexadecimal digit and would otherwise
    // be read as part of it.
    const std::string executable = "new executable \x7f" "ELF" + std::string(3000, 'x');
    // Without a version argument the release is signed for one above the service's own, as the
    // install below requires.
    const std::string release = m_key.release(executable);
    FakeHttpServer server([&release](const std::string& request) {
        if (request.find("/check?version=") != std::string::npos) return Reply{withLength("1")};
        return Reply{withLength(release)};
    });
    direct(server.port());
    // The release is larger than 3000 bytes; the download has a cap of its own, independent of the
    // check's 64.
    AutoUpdater::options().downloadLimits.maxContentLength = 1 << 20;
    Logging::Capture cap;
    AutoUpdater::checkForNewVersion();
    EXPECT_EQ(executable, readFile(m_target));
    EXPECT_EQ(0700u, modeOf(m_target));
    EXPECT_EQ(std::vector<int>{1}, m_exits);
    expectNoTemporaryFiles();
    // The logged size is that of the whole release, including the trailer that is not written to
    // the target.
    EXPECT_TRUE(cap.contains("\n[info]a newer version was downloaded:" + std::to_string(release.size())));
    EXPECT_TRUE(cap.contains("\n[info]save as:" + m_target));
    const std::string text = cap.text();
    EXPECT_NE(std::string::npos, text.find("\n[info]chmod +x successful, exit from service"));
    EXPECT_LT(text.find("save as:"), text.find("chmod +x successful"));
}

TEST_F(UpdaterTest, DownloadRequestedWithoutCheck) {
    const std::string release = m_key.release("client-requested");
    // Answers any request with the release. A preceding check would therefore get something other
    // than "1" and nothing would be installed, so the install proves that no check was made.
    FakeHttpServer server([&release](const std::string&) { return Reply{withLength(release)}; });
    direct(server.port());
    Logging::Capture cap;
    AutoUpdater::updateVersion();
    EXPECT_TRUE(cap.contains("\n[info]a new version detected"));
    EXPECT_EQ("client-requested", readFile(m_target));
    EXPECT_EQ(std::vector<int>{1}, m_exits);
}

TEST_F(UpdaterTest, BadBodiesLeaveTheTargetUntouched) {
    const std::string good = m_key.release("new executable");
    KeyPair other;
    std::string flipped = good;
    // One bit within the executable part, which the signature covers.
    flipped[3] ^= 1;
    std::string badSignature = good;
    // The marker is the last field and the signature lies right before it, so this index is the
    // signature's final byte.
    badSignature[good.size() - kReleaseMarkerSize - 1] ^= 1;
    // A release is the executable followed by version field, signature and marker. A body of
    // exactly this size holds no executable and is refused as too short.
    const std::size_t trailer = kVersionFieldSize + kSignatureSize + kReleaseMarkerSize;
    const struct {
        const char* name;
        std::string body;
        const char* reason;
    } cases[] = {
        {"empty", "", "body too short"},
        {"version, signature and marker only", good.substr(good.size() - trailer), "body too short"},
        {"truncated", good.substr(0, good.size() - 5), "release marker"},
        {"zero-filled", std::string(good.size(), '\0'), "release marker"},
        {"executable changed", flipped, "bad signature"},
        {"signature changed", badSignature, "bad signature"},
        {"signed by another key", other.release("new executable"), "bad signature"},
        {"no marker", good.substr(0, good.size() - kReleaseMarkerSize) + "XXXXXXXX", "release marker"},
        // The old form: a valid signature, but over the executable alone.
        {"old marker", m_key.oldRelease("new executable"), "a release of the old form"},
        {"old marker, short", m_key.oldRelease("x"), "a release of the old form"},
        // Signed, but not newer: a rollback.
        {"the same version", m_key.release("new executable", "4.4.2.4"), "version 4.4.2.4 is not above this service's 4.4.2.4"},
        {"a lower version", m_key.release("new executable", "4.4.2.3"), "version 4.4.2.3 is not above this service's 4.4.2.4"},
        {"equal with a zero more", m_key.release("new executable", "4.4.2.4.0"), "is not above"},
        {"a signature over another version", m_key.release("new executable", "4.4.2.6", "4.4.2.5"), "bad signature"},
        {"a version that is not numbers", m_key.release("new executable", "4.4.2.x"), "holds no version number"},
        {"an empty version", m_key.release("new executable", ""), "holds no version number"},
        {"an empty number", m_key.release("new executable", "4.4..5"), "holds no version number"},
        {"a blank in the version", m_key.release("new executable", "4.4.2.5 "), "holds no version number"},
        {"bytes after the padding", m_key.release("new executable", std::string("4.4.2.5\0x", 9)), "holds no version number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logging::Capture cap;
        downloadVersionResponse(bytes(c.body));
        EXPECT_TRUE(cap.contains("\n[error]downloadVersionResponse: download discarded, ")) << cap.text();
        EXPECT_TRUE(cap.contains(c.reason)) << cap.text();
        EXPECT_FALSE(cap.contains("save as:"));
        expectTargetUntouched();
    }
}

TEST_F(UpdaterTest, AHigherVersionIsInstalled) {
    // Covers a last number that sorts lower as text (10 against 4), versions with fewer numbers,
    // one with an additional number, and leading zeros.
    for (const char* version : {"4.4.2.5", "4.4.2.10", "4.5", "5", "4.4.2.4.1", "04.04.02.05"}) {
        SCOPED_TRACE(version);
        // The previous round installed its release, so the starting state is written again.
        std::ofstream(m_target.c_str(), std::ios::binary | std::ios::trunc) << "old executable";
        m_exits.clear();
        Logging::Capture cap;
        // The version is part of the content, so the comparison below shows that this round's
        // release was installed.
        downloadVersionResponse(bytes(m_key.release(std::string("release ") + version, version)));
        EXPECT_EQ(std::string("release ") + version, readFile(m_target)) << cap.text();
        EXPECT_EQ(std::vector<int>{1}, m_exits);
    }
}

TEST(UpdaterVersions, ComparedNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        bool above;
    } cases[] = {
        {"4.4.2.10", "4.4.2.9", true}, {"4.4.2.9", "4.4.2.10", false}, {"4.4.2.5", "4.4.2.4", true},
        {"4.4.2.4", "4.4.2.4", false}, {"4.4.2.3", "4.4.2.4", false},  {"4.4.3", "4.4.2.99", true},
        {"4.4.2.4.1", "4.4.2.4", true}, {"4.4.2.4.0", "4.4.2.4", false}, {"4.4.2.4", "4.4.2.4.0", false},
        {"004.4.2.5", "4.4.2.4", true}, {"4.4.2.04", "4.4.2.4", false}, {"10", "9", true},
        {"99999999999999999999", "99999999999999999998", true},
        {"4.4.2.x", "4.4.2.4", false}, {"", "4.4.2.4", false}, {"4.4.2.5.", "4.4.2.4", false},
        {".5", "0", false}, {"4.4.2.5", "", false}, {"+5", "4", false}, {"-5", "4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.above, versionAbove(c.a, c.b)) << c.a << " above " << c.b;
}

TEST_F(UpdaterTest, BuildWithoutKeyRefusesEveryUpdate) {
    const std::string release = m_key.release("new executable");
    // The release itself is correctly signed; the empty key alone must be enough to refuse it.
    AutoUpdater::options().publicKey.clear();
    Logging::Capture cap;
    downloadVersionResponse(bytes(release));
    EXPECT_TRUE(cap.contains("\n[error]downloadVersionResponse: download discarded, no release key was built in"));
    expectTargetUntouched();
}

// 64 hexadecimal digits in either case give 32 bytes. A wrong length or a character that is no
// digit gives an empty key, the same state as having none, in which updates are refused.
TEST_F(UpdaterTest, ReleaseKeyFromHex) {
    EXPECT_EQ(32u, parsePublicKey(std::string(64, 'a')).size());
    EXPECT_EQ(0xabu, parsePublicKey("AB" + std::string(62, '0'))[0]);
    EXPECT_TRUE(parsePublicKey("").empty());
    EXPECT_TRUE(parsePublicKey(std::string(63, 'a')).empty());
    EXPECT_TRUE(parsePublicKey("zz" + std::string(62, 'a')).empty());
}

TEST_F(UpdaterTest, FailingModeChangeLogsTheTableAndDoesNotExit) {
    // The message is chosen by errno; EIO has no entry of its own and ends in the general text.
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {EPERM, "chmod error: The effective user ID does not match the owner of the file and the process does not have appropriate privileges."},
        {ENOENT, "chmod error: A component of path does not name an existing file or path is an empty string."},
        {EACCES, "chmod error: Search permission is denied on a component of the path prefix."},
        {ENOTDIR, "chmod error: A component of the path prefix is not a directory."},
        {EROFS, "chmod error: The named file resides on a read-only file system."},
        {ELOOP, "chmod error: A loop exists in symbolic links encountered during resolution of the path argument."},
        {ENAMETOOLONG, "chmod error: The length of the path argument exceeds {PATH_MAX} or a pathname component is longer than {NAME_MAX}."},
        {EIO, "chmod error: unknown"},
    };
    const std::string release = m_key.release("new executable");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Captured by value below, because the hook stays in the shared options after this round's
        // variables are gone.
        const int error = c.error;
        // Reports failure as chmod does, with -1 and errno set.
        AutoUpdater::options().changeMode = [error](const char*, mode_t) {
            errno = error;
            return -1;
        };
        Logging::Capture cap;
        downloadVersionResponse(bytes(release));
        EXPECT_TRUE(cap.contains(std::string("\n[error]") + c.text)) << cap.text();
        EXPECT_FALSE(cap.contains("chmod +x successful"));
        // A new file that cannot be made executable must not take the target's place, nor stay
        // behind under its temporary name.
        expectTargetUntouched();
    }
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others. The "threadsafe" style
// starts the binary again for the child instead of continuing from a fork, which matters in a
// program that uses threads.
TEST(UpdaterExitDeathTest, DefaultExitActionEndsTheProcessWithStatusOne) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Uses a fresh options object, as the fixture replaces the action in the shared one.
    EXPECT_EXIT(UpdaterOptions().exitAction(1), ::testing::ExitedWithCode(1), "");
}

TEST_F(UpdaterTest, UnwritableDirectoryLeavesTheTarget) {
    // The temporary file cannot be created there, so the attempt fails before anything is
    // installed. The target still lies in m_dir, where the check below looks.
    AutoUpdater::options().directory = m_dir + "/missing";
    Logging::Capture cap;
    downloadVersionResponse(bytes(m_key.release("new executable")));
    EXPECT_TRUE(cap.contains("\n[error]downloadVersionResponse error:cannot create ")) << cap.text();
    expectTargetUntouched();
}

TEST_F(UpdaterTest, EmptyDirectoryMeansTheCurrentDirectory) {
    // With a null buffer getcwd allocates the result, which is freed below.
    char* old = ::getcwd(nullptr, 0);
    ASSERT_EQ(0, ::chdir(m_dir.c_str()));
    AutoUpdater::options().directory = std::string();
    Logging::Capture cap;
    downloadVersionResponse(bytes(m_key.release("in the current directory")));
    // The working directory belongs to the whole process, so it is put back before the fixture
    // removes the directory.
    ASSERT_EQ(0, ::chdir(old));
    ::free(old);
    // The bare file name shows that no separator was put before it; with one, an empty directory
    // would mean the root.
    EXPECT_TRUE(cap.contains("\n[info]save as:TqrLocalSvc")) << cap.text();
    EXPECT_EQ("in the current directory", readFile(m_target));
    EXPECT_EQ(std::vector<int>{1}, m_exits);
}

// The updater thread and a client-requested download on the worker at the same time,
// while a handler changes the settings.
TEST_F(UpdaterTest, ConcurrentDownloadsAndSettingsChanges) {
    const std::string release = m_key.release("concurrent executable");
    FakeHttpServer server([&release](const std::string& request) {
        if (request.find("/check?version=") != std::string::npos) return Reply{withLength("1")};
        return Reply{withLength(release)};
    });
    direct(server.port());
    // The exit action runs on both threads, and the fixture's own version appends without a lock.
    std::mutex exitsMutex;
    AutoUpdater::options().exitAction = [this, &exitsMutex](int status) {
        std::lock_guard<std::mutex> lock(exitsMutex);
        m_exits.push_back(status);
    };
    std::thread updater([] { AutoUpdater::checkForNewVersion(); });
    std::thread worker([] { AutoUpdater::updateVersion(); });
    for (int i = 0; i < 50; ++i)
        ConfigInfo::withInstance([i](ConfigInfo& c) {
            c.PROXY_PORT = i;  // proxy stays off: the requests keep going to the fake server
            c.save();
        });
    // Both threads are joined before m_exits is read, so the reads below need no lock.
    updater.join();
    worker.join();
    // Both downloads install: the release is compared with the version of the running service, not
    // with the file the other thread may just have put in place.
    EXPECT_EQ((std::vector<int>{1, 1}), m_exits);
    EXPECT_EQ("concurrent executable", readFile(m_target));
    expectNoTemporaryFiles();
}

TEST_F(UpdaterTest, UnfinishedDownloadsAreRemoved) {
    // Only names with exactly six characters after ".download." are taken for leftovers. The
    // ending "notes.txt" has nine, one name has no suffix at all, and the settings file does not
    // match.
    for (const char* name : {"TqrLocalSvc.download.a1B2c3", "TqrLocalSvc.download.zzzzzz", "TqrLocalSvc.download.notes.txt",
                             "TqrLocalSvc.download", "TqrLocalSvc.cfg"})
        std::ofstream(m_dir + "/" + name) << "x";
    // Its suffix does have six characters, but it is a directory and has to stay.
    boost::filesystem::create_directory(m_dir + "/TqrLocalSvc.download.dir123");
    Logging::Capture cap;
    AutoUpdater::removeUnfinishedDownloads();
    for (const char* name : {"TqrLocalSvc.download.a1B2c3", "TqrLocalSvc.download.zzzzzz"}) {
        EXPECT_FALSE(boost::filesystem::exists(m_dir + "/" + name)) << name;
        EXPECT_TRUE(cap.contains("\n[info]removed an unfinished download: " + m_dir + "/" + name)) << cap.text();
    }
    for (const char* name : {"TqrLocalSvc.download.notes.txt", "TqrLocalSvc.download", "TqrLocalSvc.cfg",
                             "TqrLocalSvc.download.dir123"})
        EXPECT_TRUE(boost::filesystem::exists(m_dir + "/" + name)) << name;
    EXPECT_EQ("old executable", readFile(m_target));

    // A directory that does not exist is no error: nothing is thrown and nothing about unfinished
    // downloads is logged.
    AutoUpdater::options().directory = m_dir + "/missing";
    Logging::Capture none;
    EXPECT_NO_THROW(AutoUpdater::removeUnfinishedDownloads());
    EXPECT_FALSE(none.contains("unfinished download")) << none.text();
}

// A proxy at the service's own listening address would wait on the service's own accept.
TEST_F(UpdaterTest, AProxyAtTheServicesOwnAddressIsRefused) {
    boost::asio::io_context io;  // not run: an accepted request would wait for good
    ServerOptions so = serviceServerOptions();
    // An hour keeps the periodic work out of the test's lifetime.
    so.firstUpdateCheck = std::chrono::hours(1);
    so.checkForNewVersion = [] {};
    so.session.statsPeriod = std::chrono::hours(1);
    // Port 0 lets the system choose a free port, which is then asked for. The server is declared
    // after the io_context and is therefore destroyed before it.
    std::unique_ptr<server> service(new server(io, 0, so));
    // Port numbers have 16 bits, so port + 65536 names the same port: 40000 and 105536 both mean
    // 40000. The IPv4-mapped forms and "0::0" are other spellings of the same addresses, so
    // comparing the settings as text would not recognise them.
    const int port = service->port();
    // A connect to the unspecified address reaches this machine's listener.
    const struct {
        const char* ip;
        int port;
        bool check;
    } cases[] = {{"127.0.0.1", port, false},   {"::ffff:127.0.0.1", port, false}, {"127.0.0.1", port + 65536, false},
                 {"127.0.0.1", port, true},    {"0.0.0.0", port, false},          {"0.0.0.0", port, true},
                 {"::ffff:0.0.0.0", port, false}, {"::", port, false},            {"0::0", port, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port) + (c.check ? ", check" : ", download"));
        settings("updates.invalid", true, c.port, c.ip);
        Logging::Capture cap;
        // The check and the client-requested download enter by different functions, and both have
        // to refuse.
        c.check ? AutoUpdater::checkForNewVersion() : AutoUpdater::updateVersion();
        EXPECT_TRUE(cap.contains("\n[error]request refused: the proxy ")) << cap.text();
        EXPECT_TRUE(cap.contains(":" + std::to_string(port) + " is this service's own listening address")) << cap.text();
        // The client's steps log under names starting with "handle_", so their absence shows that
        // the request ended before any of them reported a failure.
        EXPECT_FALSE(cap.contains("handle_")) << cap.text();
    }
    // An update server that resolves to the listener is refused the same way.
    for (const char* name : {"127.0.0.1", "0.0.0.0", "::ffff:0.0.0.0"}) {
        SCOPED_TRACE(std::string("server ") + name);
        settings(name, false, 0);
        // Setting the check's port is enough, as this loop never gets as far as a download.
        AutoUpdater::options().checkLimits.directPort = std::to_string(port);
        Logging::Capture cap;
        AutoUpdater::checkForNewVersion();
        EXPECT_TRUE(cap.contains("\n[error]request refused: the server ")) << cap.text();
        EXPECT_TRUE(cap.contains(":" + std::to_string(port) + " is this service's own listening address")) << cap.text();
        EXPECT_FALSE(cap.contains("handle_")) << cap.text();
    }
    // Another port is used as a proxy; so is the address once the server no longer listens.
    for (bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "another port" : "the server closed");
        // Destroying the server must also take back its claim on the address; otherwise the port
        // would stay refused although nothing listens there.
        if (!listening) service.reset();
        settings("updates.invalid", true, listening ? port + 1 : port);
        Logging::Capture cap;
        // Whether the connection succeeds does not matter here, just that the address was not
        // refused.
        AutoUpdater::updateVersion();
        EXPECT_TRUE(cap.contains("\n[info]checking updates through proxy: ")) << cap.text();
        EXPECT_FALSE(cap.contains("request refused")) << cap.text();
    }
    expectTargetUntouched();
}

}  // namespace
