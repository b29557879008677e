#pragma once
// A scripted HTTP server on an ephemeral loopback port, for the update client and its users.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

struct Reply {
    // Trickle: `bytes` after `first` bytes sent at once, one byte per `interval`; then held.
    enum Mode { SendAndClose, Hold, FloodHeaders, Trickle };
    std::string bytes;
    Mode mode = SendAndClose;
    std::size_t first = 0;
    std::chrono::milliseconds interval{0};
};

class FakeHttpServer {
public:
    using Script = std::function<Reply(const std::string& request)>;

    explicit FakeHttpServer(Script script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0)
            throw std::runtime_error("fake server cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started in the body, not the initializer list, so the members declared after m_thread
        // are already constructed when serve() uses them.
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeHttpServer() {
        m_stop = true;
        // The join must precede the closes: until serve() returns it still polls m_listen and may
        // append to m_held, which has no lock.
        m_thread.join();
        ::close(m_listen);
        for (int fd : m_held) ::close(fd);
    }

    unsigned short port() const { return m_port; }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd pfd{m_listen, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            const std::string request = readRequest(fd);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            const Reply reply = m_script(request);
            if (reply.mode == Reply::Trickle) {
                sendAll(fd, reply.bytes.substr(0, reply.first));
                for (std::size_t i = reply.first; i < reply.bytes.size() && !m_stop; ++i) {
                    std::this_thread::sleep_for(reply.interval);
                    if (!sendAll(fd, reply.bytes.substr(i, 1))) break;
                }
            } else {
                sendAll(fd, reply.bytes);
            }
            if (reply.mode == Reply::FloodHeaders) {
                // Header lines until the client gives up and closes.
                const std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
                while (!m_stop && sendAll(fd, line)) {
                }
            }
            if (reply.mode == Reply::Hold || reply.mode == Reply::Trickle)
                m_held.push_back(fd);
            else
                ::close(fd);
        }
    }

    std::string readRequest(int fd) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buf[1024];
        // Stops at the blank line that ends the headers. If the peer closes or five seconds pass
        // first, the partial or empty text is returned and still reaches the script.
        while (text.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

    bool sendAll(int fd, const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            // A send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
            // closed peer into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    Script m_script;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<int> m_held;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Header lines in headers must each end with CRLF, because only the blank line is added here.
inline std::string ok(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

inline std::string withLength(const std::string& body) {
    return ok("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

}  // namespace httptest
