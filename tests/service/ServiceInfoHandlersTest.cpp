/*
 * Sends settings requests through a real PacketProcessor and compares the reply bytes, the
 * settings file and the log with what is expected. The fixture works in a temporary directory:
 * useSettings writes a file there and puts a new settings object in place, process wraps a body in
 * a packet, and fileNow reads back what a handler wrote. The settings object and the updater's
 * options are shared by the whole process, so the tests replace them first and put them back or
 * drop them afterwards.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "service/handlers/PacketProcessor.h"
#include "service/update/AutoUpdater.h"
#include "service/update/ConfigInfo.h"
#include "tests/common/LogCapture.h"
#include "tests/service/FakeHttpServer.h"
#include "tests/service/NetTestSupport.h"
#include "tests/service/PacketsTestBytes.h"
#include "tests/service/SettingsObject.h"

using packets_test::Bytes;

namespace {

const char* const kDefaultCheck = "/CalcsServiceUpdates/mac/check.ashx?product=tqrlocalsvc&version=";
const char* const kDefaultDownload =
    "/CalcsServiceUpdates/mac/download.ashx?product=tqrlocalsvc&filename=/TqrLocalSvc";

// A file that cannot be opened reads as an empty string, so comparing with a nonempty text also
// fails when the file is missing.
std::string readFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tests compare whole files with this text, so it keeps the written form exactly: section line
// first, keys in this order, no line feed after the port.
std::string fileText(const std::string& server, const std::string& check, const std::string& download, int useProxy,
                     const std::string& proxyIp, int proxyPort) {
    return "[AUTOUPDATE]\nUPDATE_SERVER_IP=" + server + "\nCHECK_VERSION_PATH=" + check +
           "\nDOWNLOAD_VERSION_PATH=" + download + "\nUSE_PROXY=" + std::to_string(useProxy) +
           "\nPROXY_IP=" + proxyIp + "\nPROXY_PORT=" + std::to_string(proxyPort);
}

const std::string kDefaultFile = fileText("localhost", kDefaultCheck, kDefaultDownload, 0, "", 0);

// Copies because some numbers sit at unaligned offsets, such as 39. There is no bounds check: the
// caller asserts the reply's size first.
std::uint32_t u32At(const std::vector<char>& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A temporary service directory whose settings file the one settings object reads.
class SettingsHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char name[] = "/tmp/tqr-settings-XXXXXX";
        m_dir = ::mkdtemp(name);
        m_file = m_dir + "/TqrLocalSvc.cfg";
        useSettings("");
    }
    void TearDown() override {
        // The object goes first, so that none bound to the deleted directory is left for a later
        // test.
        testaid::dropSettings();
        boost::filesystem::remove_all(m_dir);
    }

    // Writes the file (none when empty) and makes a new settings object read it.
    void useSettings(const std::string& text) {
        boost::filesystem::remove(m_file);
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the new object reads it.
        if (!text.empty()) std::ofstream(m_file.c_str(), std::ios::binary) << text;
        testaid::useSettingsOf(m_dir);
    }

    std::vector<char> process(std::uint32_t type, const Bytes& body = Bytes()) {
        std::vector<char> reply;
        // The length covers the 28 header bytes and the body. The last argument starts the 16
        // request bytes, which run 3, 4, 5 and so on.
        m_processor.process(nettest::makePacket(type, 8, static_cast<std::uint32_t>(28 + body.size()), body.data(), 3),
                            reply);
        return reply;
    }

    std::string fileNow() const { return readFile(m_file); }
    bool fileExists() const { return boost::filesystem::exists(m_file); }

    std::string m_dir, m_file;
    PacketProcessor m_processor;
};

}  // namespace

// The fixed parts of the reply are 28 header bytes, a length and 7 characters of version, the
// server's length and a closing number: 28 + 4 + 7 + 4 + 4 = 47. The 19 characters of
// updates.example.com make it 66, with the closing number at 43 + 19 = 62.
TEST_F(SettingsHandlersTest, ServiceInfoReply) {
    const struct {
        const char* name;
        std::string server;
    } cases[] = {{"empty server", ""}, {"a host name", "updates.example.com"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSettings(c.server.empty() ? "" : fileText(c.server, "/c", "/d", 0, "", 0));
        // Emptied in memory, so that the case does not depend on the server an object holds
        // without a file.
        if (c.server.empty()) ConfigInfo::withInstance([](ConfigInfo& config) { config.UPDATE_SERVER_IP.clear(); });
        // The reply takes the value in memory, not the file's.
        std::ofstream(m_file.c_str()) << fileText("changed.example.com", "/c", "/d", 0, "", 0);

        const std::vector<char> reply = process(REQUEST_SERVICE_INFO);
        const std::uint32_t n = static_cast<std::uint32_t>(c.server.size());
        ASSERT_EQ(47u + n, reply.size());
        EXPECT_EQ(1536u, u32At(reply, 0));
        EXPECT_EQ(0u, u32At(reply, 4));
        EXPECT_EQ(47u + n, u32At(reply, 8));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char>(3 + i), reply[12 + i]);
        EXPECT_EQ(7u, u32At(reply, 28));
        EXPECT_EQ("4.4.2.4", std::string(reply.data() + 32, 7));
        EXPECT_EQ(n, u32At(reply, 39));
        EXPECT_EQ(c.server, std::string(reply.data() + 43, n));
        EXPECT_EQ(8u, u32At(reply, 43 + n));
    }
}

// An empty string keeps the stored value, and so does a string missing from the end of the body.
// The proxy settings are not part of this request and have to come through unchanged, so the
// starting file gives them values other than the defaults.
TEST_F(SettingsHandlersTest, SetAutoUpdateParams) {
    const std::string before = fileText("old.example.com", "/old-check", "/old-download", 1, "10.1.1.1", 3128);
    const struct {
        const char* name;
        Bytes body;
        std::string file;  // after the request
        const char* line;
    } cases[] = {
        {"three empty strings change nothing but rewrite", Bytes().str("").str("").str(""), before,
         "\n[info]autoupdate params updated: ( IP: old.example.com, DOWNLOAD_VERSION_PATH: /old-download, "
         "CHECK_VERSION_PATH:/old-check)"},
        {"only a check path", Bytes().str("").str("/new-check?v=").str(""),
         fileText("old.example.com", "/new-check?v=", "/old-download", 1, "10.1.1.1", 3128),
         "CHECK_VERSION_PATH:/new-check?v=)"},
        {"all three", Bytes().str("new.example.com").str("/c").str("/d"),
         fileText("new.example.com", "/c", "/d", 1, "10.1.1.1", 3128),
         "( IP: new.example.com, DOWNLOAD_VERSION_PATH: /d, CHECK_VERSION_PATH:/c)"},
        {"a body cut after the server", Bytes().str("new.example.com"),
         fileText("new.example.com", "/old-check", "/old-download", 1, "10.1.1.1", 3128), "( IP: new.example.com,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSettings(before);
        // With the file gone, a handler that skipped writing because nothing changed would fail
        // the first case.
        boost::filesystem::remove(m_file);  // the request writes it anew
        Logging::Capture log;
        EXPECT_TRUE(process(SET_AUTOUPDATE_INFO, c.body).empty());
        EXPECT_EQ(c.file, fileNow());
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

// A value fills one line of the file, so a line feed inside it would add a line: the first case
// would write a second USE_PROXY entry. A refusal has to be complete, so the flag and port sent
// along with a bad proxy address are dropped too.
TEST_F(SettingsHandlersTest, ValuesThatWouldBreakTheFileOrTheRequestAreRefused) {
    const std::string before = fileText("old.example.com", "/old-check", "/old-download", 0, "", 0);
    const struct {
        const char* name;
        std::uint32_t type;
        Bytes body;
    } cases[] = {
        {"line feed in the server", SET_AUTOUPDATE_INFO, Bytes().str("evil\nUSE_PROXY=1").str("").str("")},
        {"carriage return in a path", SET_AUTOUPDATE_INFO, Bytes().str("").str("/c\r").str("")},
        {"NUL in a path", SET_AUTOUPDATE_INFO, Bytes().str("").str("").str(std::string("/d\0x", 4))},
        {"blank in the server", SET_AUTOUPDATE_INFO, Bytes().str("a b").str("").str("")},
        {"line feed in the proxy address", USE_PROXY, Bytes().u8(1).str("10.0.0.1\nPROXY_PORT=1").i32(8080)},
        // The file's reader takes "#" for a comment: the value would come back cut at the next load.
        {"# in the server", SET_AUTOUPDATE_INFO, Bytes().str("new.example.com#x").str("").str("")},
        {"# in a path", SET_AUTOUPDATE_INFO, Bytes().str("").str("/check?a=1#b").str("")},
        {"# in the proxy address", USE_PROXY, Bytes().u8(1).str("10.0.0.1#").i32(8080)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSettings(before);
        Logging::Capture log;
        process(c.type, c.body);
        EXPECT_EQ(before, fileNow());
        EXPECT_TRUE(log.contains("\n[error]")) << log.text();
        EXPECT_FALSE(log.contains("\n[info]autoupdate params updated")) << log.text();
        EXPECT_FALSE(log.contains("\n[info]receive proxy info")) << log.text();
        // Memory is checked apart from the file: a bad value kept here would reach the file with
        // the next accepted request, which writes all the settings.
        ConfigInfo::withInstance([](ConfigInfo& config) {
            EXPECT_EQ("old.example.com", config.UPDATE_SERVER_IP);
            EXPECT_EQ("/old-check", config.CHECK_VERSION_PATH);
            EXPECT_EQ("/old-download", config.DOWNLOAD_VERSION_PATH);
            EXPECT_FALSE(config.USE_PROXY);
            EXPECT_EQ("", config.PROXY_IP);
        });
    }
}

// Unlike the strings of the update request, an empty address replaces the stored one, and fields
// the body does not reach count as 0 or empty. The starting address and port differ from the
// result of every case, so a field left alone would show.
TEST_F(SettingsHandlersTest, ProxyInfo) {
    const struct {
        const char* name;
        Bytes body;
        int useProxy;
        std::string ip;
        int port;
    } cases[] = {
        {"flag 2 is stored as 1", Bytes().u8(2).str("10.0.0.1").i32(8080), 1, "10.0.0.1", 8080},
        {"off with an address", Bytes().u8(0).str("::1").i32(3128), 0, "::1", 3128},
        {"an empty address is stored too", Bytes().u8(1).str("").i32(1), 1, "", 1},
        {"no body: off, no address, port 0", Bytes(), 0, "", 0},
        {"cut before the port", Bytes().u8(1).str("10.0.0.2"), 1, "10.0.0.2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSettings(fileText("s", "/c", "/d", 1, "192.168.0.1", 99));
        Logging::Capture log;
        EXPECT_TRUE(process(USE_PROXY, c.body).empty());
        EXPECT_EQ(fileText("s", "/c", "/d", c.useProxy, c.ip, c.port), fileNow());
        EXPECT_TRUE(log.contains("\n[info]receive proxy info: (use proxy: " + std::to_string(c.useProxy) +
                                 ", proxyIP: " + c.ip + ", proxyPort: " + std::to_string(c.port) + ")"))
            << log.text();
    }
}

// The starting file differs from the defaults in all six values, so the comparison covers the
// proxy settings as well as the server and paths.
TEST_F(SettingsHandlersTest, ResetWritesTheBuiltInDefaults) {
    useSettings(fileText("s", "/c", "/d", 1, "192.168.0.1", 99));
    Logging::Capture log;
    EXPECT_TRUE(process(RESET_AUTOUPDATE_INFO).empty());
    EXPECT_EQ(kDefaultFile, fileNow());
    EXPECT_TRUE(log.contains("\n[info]reset autoupdate params to default values"));
    // The reply of the next service-information request shows the default server.
    const std::vector<char> reply = process(REQUEST_SERVICE_INFO);
    ASSERT_EQ(47u + 9u, reply.size());
    EXPECT_EQ("localhost", std::string(reply.data() + 43, 9));
}

// The request only hands the download over: the network waits on the updater's thread, which
// this test stands in for by running its pause.
TEST_F(SettingsHandlersTest, DownloadVersionHandsTheDownloadToTheUpdatersThread) {
    const std::string target = m_dir + "/TqrLocalSvc";
    std::ofstream(target.c_str(), std::ios::binary) << "old executable";
    // Put back at the end, also because the exit action set below refers to a vector local to this
    // test.
    const UpdaterOptions saved = AutoUpdater::options();
    AutoUpdater::options().directory = m_dir;
    AutoUpdater::options().publicKey.assign(32, 7);
    std::vector<int> exits;
    // Records the status in place of ending the test process.
    AutoUpdater::options().exitAction = [&exits](int status) { exits.push_back(status); };

    // Plays the proxy, not the update server: the client connects here and puts the whole URL in
    // its request line, so updates.invalid need not be resolved. Requests add up over the blocks
    // below, hence the totals 1, 2, 2 and 2.
    httptest::FakeHttpServer proxy([](const std::string&) { return httptest::Reply{httptest::withLength("not a signed release")}; });
    {
        SCOPED_TRACE("an unsigned body is discarded, with the settings of the request");
        useSettings(fileText("updates.invalid", "/c", "/dl", 1, "127.0.0.1", proxy.port()));
        Logging::Capture log;
        EXPECT_TRUE(process(DOWNlOAD_VERSION).empty());
        EXPECT_TRUE(log.contains("\n[info]a new version detected"));
        EXPECT_TRUE(proxy.requests().empty());
        // Changed between request and run. The download still asks for /dl, so the path was taken
        // when the request came in.
        useSettings(fileText("updates.invalid", "/c", "/changed-later", 1, "127.0.0.1", proxy.port()));
        AutoUpdater::runRequestedDownloads(std::chrono::milliseconds(0));
        ASSERT_EQ(1u, proxy.requests().size());
        EXPECT_EQ(0u, proxy.requests()[0].find("GET http://updates.invalid/dl HTTP/1.1\r\n"));
        // 20 is the length in bytes of the fake server's body.
        EXPECT_TRUE(log.contains("\n[info]a newer version was downloaded:20"));
        EXPECT_TRUE(log.contains("\n[error]downloadVersionResponse: download discarded")) << log.text();
        EXPECT_EQ("old executable", readFile(target));
        EXPECT_TRUE(exits.empty());
    }
    {
        SCOPED_TRACE("a second request joins the one waiting, which takes its settings");
        useSettings(fileText("updates.invalid", "/c", "/first", 1, "127.0.0.1", proxy.port()));
        Logging::Capture log;
        process(DOWNlOAD_VERSION);
        useSettings(fileText("updates.invalid", "/c", "/second", 1, "127.0.0.1", proxy.port()));
        process(DOWNlOAD_VERSION);
        EXPECT_TRUE(log.contains("\n[info]download request joins the one waiting for the updater")) << log.text();
        AutoUpdater::runRequestedDownloads(std::chrono::milliseconds(0));
        // One request from the block above and one from this block; a separate download of /first
        // would make three.
        ASSERT_EQ(2u, proxy.requests().size());
        EXPECT_EQ(0u, proxy.requests()[1].find("GET http://updates.invalid/second HTTP/1.1\r\n"));
    }
    {
        SCOPED_TRACE("a proxy address that is no address reaches the dispatcher");
        useSettings(fileText("updates.invalid", "/c", "/dl", 1, "proxy.example.com", 8080));
        Logging::Capture log;
        // With the proxy on, a host name in place of an IP address makes the handler throw.
        // Nothing is handed over, so the run that follows has nothing to send.
        process(DOWNlOAD_VERSION);
        EXPECT_TRUE(log.contains("\n[error]PacketProcessor has cought exception:")) << log.text();
        AutoUpdater::runRequestedDownloads(std::chrono::milliseconds(0));
        EXPECT_EQ(2u, proxy.requests().size());
        EXPECT_FALSE(log.contains("GET http://")) << log.text();
    }
    {
        SCOPED_TRACE("what the download throws on the updater's thread is logged there");
        useSettings(fileText("updates.invalid", "/c", "/dl", 0, "proxy.example.com", 8080));
        // With the proxy off the host name does no harm and the request is accepted. Switching the
        // proxy on before the run moves the failure to the updater's side, where it has to be
        // caught: an exception that leaves a thread's function ends the process.
        process(DOWNlOAD_VERSION);
        useSettings(fileText("updates.invalid", "/c", "/dl", 1, "proxy.example.com", 8080));  // the proxy switched on
        Logging::Capture log;
        EXPECT_NO_THROW(AutoUpdater::runRequestedDownloads(std::chrono::milliseconds(0)));
        EXPECT_TRUE(log.contains("\n[error]Updater exception: ")) << log.text();
        EXPECT_EQ(2u, proxy.requests().size());
    }
    AutoUpdater::options() = saved;
}
