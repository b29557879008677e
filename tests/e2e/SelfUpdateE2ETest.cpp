// Updates as the real service takes them, each service in a directory of its own beside the real
// library: a build that trusts a throw-away release key installs a signed newer version and
// refuses rollbacks; a proxy at the service's own address is refused while clients are served;
// slow or silent update servers hold no client.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "service/protocol/PacketTypes.h"
#include "tests/common/Polling.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/service/FakeHttpServer.h"
#include "tests/service/PacketsTestBytes.h"
#include "tests/service/ReleaseSigning.h"

namespace {

namespace fs = boost::filesystem;

// This directory holds both the signing key file and the service build that the first test copies.
const std::string kTestKeyDir = TQR_TEST_KEY_DIR;

std::string contentsOf(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    // A file that cannot be read yields an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

std::vector<char> request(std::uint32_t type, const packets_test::Bytes& body = packets_test::Bytes()) {
    return nettest::makePacket(type, 8, static_cast<std::uint32_t>(28 + body.size()), body.data(), 40);
}

// A service directory: a copy of a service build, the real library beside it, and settings that
// send update requests to a proxy on this machine.
class ServiceDirectory {
public:
    ServiceDirectory(const std::string& serviceBuild, unsigned short proxyPort) {
        // mkdtemp writes the unique suffix into this array, so it has to be a writable buffer and
        // not a string literal.
        char name[] = "/tmp/tqr-e2e-update-XXXXXX";
        m_dir = ::mkdtemp(name);
        // The executable is a real copy because an update replaces it; the library is only linked,
        // as no test changes it.
        fs::copy_file(serviceBuild + "/TqrLocalSvc", executable());
        fs::create_symlink(e2e::kBinDir + "/libmqnCalcsLib.dylib", m_dir + "/libmqnCalcsLib.dylib");
        // The stream is a temporary that closes at the end of this statement, so the settings are
        // on disk before a service starts here.
        std::ofstream(m_dir + "/TqrLocalSvc.cfg")
            << "[AUTOUPDATE]\nUPDATE_SERVER_IP=updates.test\nCHECK_VERSION_PATH=/check?version=\n"
            << "DOWNLOAD_VERSION_PATH=/download\nUSE_PROXY=1\nPROXY_IP=127.0.0.1\nPROXY_PORT=" << proxyPort;
    }
    // Tests declare the directory before the service process, so the process object is gone when
    // the files are removed. The library's link is removed, not its target.
    ~ServiceDirectory() { fs::remove_all(m_dir); }
    const std::string& path() const { return m_dir; }
    std::string executable() const { return m_dir + "/TqrLocalSvc"; }
    bool holdsDownloadFiles() const {
        for (fs::directory_iterator it(m_dir), end; it != end; ++it)
            if (it->path().filename().string().find("TqrLocalSvc.download") == 0) return true;
        return false;
    }

private:
    std::string m_dir;
};

}  // namespace

TEST(SelfUpdateE2E, ASignedHigherVersionIsInstalledAndEveryRollbackIsRefused) {
    const releasetest::KeyPair key(kTestKeyDir + "/release-test.pem");
    const std::string newer = "the next release, 4.4.2.5";
    // Download path -> body, and the reason each refused one is logged with.
    const struct {
        const char* path;
        std::string body;
        const char* reason;
    } refused[] = {
        {"/same", key.release("same version", "4.4.2.4"), "version 4.4.2.4 is not above this service's 4.4.2.4"},
        {"/lower", key.release("lower version", "4.4.2.3"), "version 4.4.2.3 is not above this service's 4.4.2.4"},
        {"/letters", key.release("letters", "4.4.2.x"), "the version field holds no version number"},
        {"/other-version", key.release("relabelled", "4.4.2.6", "4.4.2.3"), "bad signature"},
        {"/old-form", key.oldRelease("old form"), "a release of the old form"},
    };
    // The proxy's handler holds this map by reference, so it is filled before the service can ask
    // and declared first to outlive the proxy.
    std::map<std::string, std::string> bodies{{"/newer", key.release(newer, "4.4.2.5")}};
    for (const auto& r : refused) bodies[r.path] = r.body;
    httptest::FakeHttpServer proxy([&bodies](const std::string& text) {
        // A request to a proxy names the full address. Matching through the end of the request
        // line keeps one path from answering for a longer one.
        for (const auto& b : bodies)
            if (text.find("GET http://updates.test" + b.first + " HTTP/1.1\r\n") == 0)
                return httptest::Reply{httptest::withLength(b.second)};
        return httptest::Reply{"HTTP/1.1 404 Not Found\r\n\r\n"};
    });
    ServiceDirectory dir(kTestKeyDir, proxy.port());
    // Left by a process that died while it downloaded.
    const std::string unfinished = dir.path() + "/TqrLocalSvc.download.Ab12Cd";
    // The leftover must exist before the service starts, because its removal is expected during
    // start-up.
    std::ofstream(unfinished) << "half a download";
    const std::string before = contentsOf(dir.executable());

    e2e::ServiceProcess service(dir.path());
    std::unique_ptr<nettest::Client> client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected()) << service.output();
    // Waiting for the log line first keeps the existence check below from racing the removal.
    EXPECT_TRUE(service.waitFor("\n[info]removed an unfinished download: " + unfinished)) << service.output();
    EXPECT_FALSE(fs::exists(unfinished));

    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        // The third string is the download path; the request that follows still goes to
        // updates.test through the proxy.
        ASSERT_TRUE(client->send(request(SET_AUTOUPDATE_INFO, packets_test::Bytes().str("").str("").str(r.path))));
        ASSERT_TRUE(client->send(request(DOWNlOAD_VERSION)));
        // Each refusal has its own reason text, so a line logged in an earlier round cannot
        // satisfy this wait.
        ASSERT_TRUE(service.waitFor(std::string("\n[error]downloadVersionResponse: download discarded, ") + r.reason))
            << service.output();
        // A refused download must leave the executable byte for byte as it was and no temporary
        // file behind.
        EXPECT_EQ(before, contentsOf(dir.executable()));
        EXPECT_FALSE(dir.holdsDownloadFiles());
    }
    // Still serving after the refusals.
    std::vector<char> reply;
    ASSERT_TRUE(client->send(request(REQUEST_SERVICE_INFO)));
    ASSERT_TRUE(client->readPacket(reply)) << service.output();

    ASSERT_TRUE(client->send(request(SET_AUTOUPDATE_INFO, packets_test::Bytes().str("").str("").str("/newer"))));
    ASSERT_TRUE(client->send(request(DOWNlOAD_VERSION)));
    // A successful update ends the process with status 1, so 1 is the good outcome here.
    EXPECT_EQ(1, service.waitExit(std::chrono::seconds(20))) << service.output();
    EXPECT_TRUE(service.waitFor("\n[info]chmod +x successful, exit from service")) << service.output();
    // The installed file is the payload alone: what the release added around it for signing is not
    // written out.
    EXPECT_EQ(newer, contentsOf(dir.executable()));
    struct stat st {};
    ASSERT_EQ(0, ::stat(dir.executable().c_str(), &st));
    // The mask drops the file type but keeps the special bits, so the mode must be exactly read,
    // write and execute for the owner.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_FALSE(dir.holdsDownloadFiles());
}

TEST(SelfUpdateE2E, AProxyAtTheServicesOwnAddressIsRefusedAndTheClientStaysServed) {
    // Port 0 is only a placeholder in the settings; the USE_PROXY packet below sets the real port
    // before a download is requested.
    ServiceDirectory dir(e2e::kBinDir, 0);
    e2e::ServiceProcess service(dir.path());
    std::unique_ptr<nettest::Client> client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected()) << service.output();
    ASSERT_TRUE(client->send(request(USE_PROXY, packets_test::Bytes().u8(1).str("127.0.0.1").i32(e2e::kServicePort))));
    ASSERT_TRUE(client->send(request(DOWNlOAD_VERSION)));
    ASSERT_TRUE(service.waitFor("\n[error]request refused: the proxy 127.0.0.1:9999 is this service's own listening "
                                "address")) << service.output();
    // A value the settings file would cut at "#" changes nothing either.
    ASSERT_TRUE(client->send(request(SET_AUTOUPDATE_INFO, packets_test::Bytes().str("cut#here").str("").str(""))));
    std::vector<char> reply;
    ASSERT_TRUE(client->send(request(REQUEST_SERVICE_INFO)));
    ASSERT_TRUE(client->readPacket(reply)) << service.output();
    // The length at 39 and the text from 43 are followed by 4 more bytes, hence 47 + n in total:
    // 59 for the 12 characters of "updates.test".
    ASSERT_GE(reply.size(), 47u);
    std::uint32_t n = 0;
    // Offset 39 is not aligned for a 32-bit value, so the bytes are copied out.
    std::memcpy(&n, reply.data() + 39, sizeof n);
    ASSERT_EQ(47u + n, reply.size());
    EXPECT_EQ("updates.test", std::string(reply.data() + 43, n));
    const std::string out = service.output();
    EXPECT_NE(std::string::npos, out.find("\n[error]autoupdate params refused: ")) << out;
    // The service never accepted its own request.
    EXPECT_EQ(out.find("accept connection"), out.rfind("accept connection")) << out;
}

namespace {

// How a misbehaving update server (through the proxy setting) or proxy address answers a download.
struct SlowServer {
    const char* name;
    bool listens;                 // false: the proxy address below, with the service's port
    httptest::Reply reply;
    const char* proxyIp;
    const char* expectedLine;     // in the log once the download has started or been refused
};

std::string headersThenBody(std::size_t size) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'b');
}

}  // namespace

// While the first client's download waits on such a server, the next client is served within the
// hand-over (the old session's 5.1 s disconnection) and a little more: the download holds no session.
TEST(SelfUpdateE2E, SlowOrSilentUpdateServersHoldNoClient) {
    using httptest::Reply;
    const SlowServer servers[] = {
        {"accepts and never answers", true, {"", Reply::Hold}, "127.0.0.1", nullptr},
        {"trickles its status line, headers and body", true,
         {headersThenBody(1000), Reply::Trickle, 0, std::chrono::milliseconds(500)}, "127.0.0.1", nullptr},
        {"sends the whole body, then keeps the connection", true, {headersThenBody(2000), Reply::Hold}, "127.0.0.1",
         "\n[info]a newer version was downloaded:2000"},
        {"the unspecified address", false, {}, "0.0.0.0",
         "\n[error]request refused: the proxy 0.0.0.0:9999 is this service's own listening address"},
        {"the unspecified address, IPv4-mapped", false, {}, "::ffff:0.0.0.0",
         "\n[error]request refused: the proxy [::ffff:0.0.0.0]:9999 is this service's own listening address"},
    };
    for (const SlowServer& s : servers) {
        SCOPED_TRACE(s.name);
        httptest::FakeHttpServer proxy([&s](const std::string&) { return s.reply; });
        ServiceDirectory dir(e2e::kBinDir, 0);
        e2e::ServiceProcess service(dir.path());
        std::unique_ptr<nettest::Client> first = e2e::connectToService();
        ASSERT_TRUE(first && first->connected()) << service.output();
        const int port = s.listens ? proxy.port() : e2e::kServicePort;
        ASSERT_TRUE(first->send(request(USE_PROXY, packets_test::Bytes().u8(1).str(s.proxyIp).i32(port))));
        ASSERT_TRUE(first->send(request(DOWNlOAD_VERSION)));
        if (s.listens) {
            ASSERT_TRUE(testaid::eventually([&] { return !proxy.requests().empty(); })) << service.output();
        }
        if (s.expectedLine) {
            ASSERT_TRUE(service.waitFor(s.expectedLine, std::chrono::seconds(10))) << service.output();
        }

        const auto asked = std::chrono::steady_clock::now();
        std::unique_ptr<nettest::Client> second = e2e::connectToService();
        ASSERT_TRUE(second && second->connected()) << service.output();
        ASSERT_TRUE(second->send(request(REQUEST_SERVICE_INFO)));
        std::vector<char> reply;
        // Generous: the hand-over takes 5.1 s; before, these servers held the next client 35 s to 658 s.
        ASSERT_TRUE(second->readPacket(reply, std::chrono::seconds(15))) << service.output();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::cout << "second client served after " << waited << " s: " << s.name << std::endl;
        EXPECT_EQ(static_cast<std::uint32_t>(REQUEST_SERVICE_INFO), nettest::typeOf(reply));
        const std::string out = service.output();
        // Two clients, two accepts: the service never took its own request for a client.
        std::size_t accepts = 0;
        for (std::size_t at = out.find("accept connection"); at != std::string::npos; at = out.find("accept connection", at + 1))
            ++accepts;
        EXPECT_EQ(2u, accepts) << out;
        EXPECT_EQ(std::string::npos, out.find("is outside 28..")) << out;
    }
}

// A release whose last bytes come slowly on a connection the server keeps open: the client is
// served while it comes, and once the last announced byte is in, it is installed on the updater's
// thread; the process then ends with status 1, the settings file whole.
TEST(SelfUpdateE2E, AReleaseOnAHeldConnectionIsInstalledWhileTheClientIsServed) {
    const releasetest::KeyPair key(kTestKeyDir + "/release-test.pem");
    const std::string newer = "the next release, on a held connection";
    const std::string response = httptest::withLength(key.release(newer, "4.4.2.5"));
    httptest::FakeHttpServer proxy([&response](const std::string&) {
        // The last 30 bytes in 3 s, then the connection held.
        return httptest::Reply{response, httptest::Reply::Trickle, response.size() - 30, std::chrono::milliseconds(100)};
    });
    ServiceDirectory dir(kTestKeyDir, proxy.port());
    e2e::ServiceProcess service(dir.path());
    std::unique_ptr<nettest::Client> client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected()) << service.output();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->send(request(DOWNlOAD_VERSION)));
    // Served meanwhile, settings saved included, until the process ends.
    std::vector<char> reply;
    int served = 0;
    for (int i = 0; i < 200 && service.waitExit(std::chrono::milliseconds(0)) < 0; ++i) {
        if (!client->send(request(SET_AUTOUPDATE_INFO, packets_test::Bytes().str("").str("").str("/download"))) ||
            !client->send(request(REQUEST_SERVICE_INFO)) || !client->readPacket(reply, std::chrono::seconds(5)))
            break;
        ++served;
    }
    EXPECT_EQ(1, service.waitExit(std::chrono::seconds(20))) << service.output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    EXPECT_TRUE(service.waitFor("\n[info]chmod +x successful, exit from service")) << service.output();
    EXPECT_EQ(newer, contentsOf(dir.executable()));
    EXPECT_FALSE(dir.holdsDownloadFiles());
    const std::string settings = contentsOf(dir.path() + "/TqrLocalSvc.cfg");
    EXPECT_EQ(0u, settings.find("[AUTOUPDATE]\nUPDATE_SERVER_IP=updates.test\n")) << settings;
    EXPECT_NE(std::string::npos, settings.find("\nPROXY_PORT=" + std::to_string(proxy.port()))) << settings;
    for (fs::directory_iterator it(dir.path()), end; it != end; ++it)
        EXPECT_EQ(std::string::npos, it->path().filename().string().find("TqrLocalSvc.cfg.")) << it->path();
    EXPECT_GE(served, 1);
}
