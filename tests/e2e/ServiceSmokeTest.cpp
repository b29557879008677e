#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "../service/NetTestSupport.h"

namespace {

const std::string kBinDir = TQR_BIN_DIR;

// The real service, started from its build directory with its output collected.
class ServiceProcess {
public:
    ServiceProcess() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            const std::string path = kBinDir + "/TqrLocalSvc";
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_reader = std::thread([this, fd = fds[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_output.append(buf, static_cast<std::size_t>(n));
            }
            close(fd);
        });
    }
    ~ServiceProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable()) m_reader.join();
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_output;
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return nettest::eventually([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // The exit status, or -1 when the process did not end in time.
    int waitExit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = nettest::eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
        if (!ended) return -1;
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_output;
};

}  // namespace

TEST(ServiceSmoke, StartsListensAndLogsAPacket) {
    ServiceProcess svc;
    ASSERT_TRUE(svc.waitFor("Updater thread was started")) << svc.output();
    const std::string expectedStart = "Start\nLog folder: " + kBinDir + "/Logs/TqrLocalSvc%Y-%b-%d.log\n" +
                                      "\n[info]Current directory: " + kBinDir + "Running\n" +
                                      "\n[info]initializing version 4.4.2.4, port:9999, dll path: libmqnCalcsLib.dylib" +
                                      "\nInitializing calc dll \n";
    EXPECT_EQ(svc.output().substr(0, expectedStart.size()), expectedStart);

    std::unique_ptr<nettest::Client> client;
    ASSERT_TRUE(nettest::eventually([&] {
        client.reset(new nettest::Client(9999));
        return client->connected();
    }));
    client->send(nettest::makePacket(2048, 8, 28));
    ASSERT_TRUE(svc.waitFor("\n[info]packet type:RESET_DATA(RESET_DATA:2048), size: 28")) << svc.output();
}

TEST(ServiceSmoke, PortAlreadyTakenEndsWithTheExitLineAndStatusZero) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io);
    const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"), 9999);
    taken.open(ep.protocol());
    taken.bind(ep);
    taken.listen();
    ServiceProcess svc;
    EXPECT_EQ(svc.waitExit(std::chrono::seconds(20)), 0) << svc.output();
    EXPECT_TRUE(svc.waitFor("\n[error]io_service.run:")) << svc.output();
    EXPECT_TRUE(svc.waitFor("\n[info]Exit from version 4.4.2.4, port:9999")) << svc.output();
}
