#pragma once
// The real service, started from its build directory beside the real library, with its output
// collected; end-to-end tests drive it over loopback on its fixed port.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <memory>
#include <thread>

#include "tests/common/Polling.h"
#include "tests/service/NetTestSupport.h"

namespace e2e {

const std::string kBinDir = TQR_BIN_DIR;
const unsigned short kServicePort = 9999;

// The real service, started from its build directory (or another that holds it) with its output
// collected.
class ServiceProcess {
public:
    explicit ServiceProcess(const std::string& directory = kBinDir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            const std::string path = directory + "/TqrLocalSvc";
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
    // The output from the given offset on: a cheap look at what is new in a long log.
    std::string outputFrom(std::size_t offset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return offset < m_output.size() ? m_output.substr(offset) : std::string();
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return testaid::eventually([&] { return output().find(text) != std::string::npos; }, limit);
    }
    pid_t pid() const { return m_pid; }
    // The exit status, or -1 when the process did not end in time.
    int waitExit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = testaid::eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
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


// A client connected to the service once it listens.
inline std::unique_ptr<nettest::Client> connectToService(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_ptr<nettest::Client> client;
    testaid::eventually([&] {
        client.reset(new nettest::Client(kServicePort));
        return client->connected();
    }, limit);
    return client;
}

}  // namespace e2e
