/*
 * Builds raw packets and exchanges them with a server over a loopback TCP connection. A test makes
 * a packet, sends it through the client and reads the answer back, header first and then as many
 * bytes as the header announces. Failures come back as false instead of exceptions, so the test
 * has to check each result.
 */
#pragma once
// Small helpers for tests that talk to the server over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "service/protocol/PacketHeader.h"

namespace nettest {

constexpr std::size_t kHeaderSize = PacketHeader::kSize;

// A header of the given fields (request id idSeed, idSeed + 1, ...) followed by the body.
inline std::vector<char> makePacket(std::uint32_t type, std::uint32_t version, std::uint32_t size,
                                    const std::vector<char>& body = {}, unsigned char idSeed = 0) {
    // The size argument is written as given and never compared with the body, so a test can send a
    // header that lies about its length.
    std::vector<char> p(kHeaderSize);
    std::memcpy(p.data() + PacketHeader::kTypeOffset, &type, 4);
    std::memcpy(p.data() + PacketHeader::kVersionOffset, &version, 4);
    std::memcpy(p.data() + PacketHeader::kSizeOffset, &size, 4);
    for (std::size_t i = 0; i < PacketHeader::kRequestIdSize; ++i)
        p[PacketHeader::kRequestIdOffset + i] = static_cast<char>(idSeed + i);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// A packet of `size` bytes whose header says so.
inline std::vector<char> packetOfSize(std::uint32_t type, std::uint32_t size) {
    // Below the header size the unsigned subtraction would wrap, so the body is empty; the result
    // is then a full header that still announces the smaller size.
    std::vector<char> body(size >= kHeaderSize ? size - kHeaderSize : 0, 'x');
    return makePacket(type, PacketHeader::kProtocolVersion, size, body);
}

inline std::uint32_t typeOf(const std::vector<char>& packet) {
    std::uint32_t type = 0;
    if (packet.size() >= sizeof type) std::memcpy(&type, packet.data() + PacketHeader::kTypeOffset, sizeof type);
    return type;
}

// Owns its descriptor, which is why copying is deleted: a copy would close the same descriptor
// twice.
class Client {
public:
    // beforeConnect runs once the socket exists, before it connects.
    explicit Client(unsigned short port, const std::function<void()>& beforeConnect = {}) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (beforeConnect) beforeConnect();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A connect can succeed as soon as the connection is queued by the listening socket, so
        // true does not mean that the server has accepted it.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Tells how the constructor's connect went, and stays true after close().
    bool connected() const { return m_connected; }

    bool send(const std::vector<char>& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            // Part of the bytes may already have been sent when this returns false.
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads exactly n bytes; false when they did not all arrive in time.
    bool read(std::vector<char>& out, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        out.resize(n);
        std::size_t off = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (off < n) {
            // Recomputed on each pass, so the limit covers the whole read and not each chunk.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t got = ::recv(m_fd, out.data() + off, n - off, 0);
            if (got <= 0) return false;
            off += static_cast<std::size_t>(got);
        }
        return true;
    }

    // Reads one whole packet (header first).
    bool readPacket(std::vector<char>& packet, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::vector<char> header;
        if (!read(header, kHeaderSize, limit)) return false;
        const std::int32_t size = packetSizeField(header);
        std::vector<char> rest;
        // The size includes the header, so a smaller value would turn into a huge count after the
        // subtraction. The limit applies to header and rest separately, so a call can take up to
        // twice as long. On failure packet keeps its old contents.
        if (size < static_cast<std::int32_t>(kHeaderSize) || !read(rest, size - kHeaderSize, limit)) return false;
        packet = header;
        packet.insert(packet.end(), rest.begin(), rest.end());
        return true;
    }

    // Closes with a reset, so that the server's next write fails at once.
    void abort() {
        // Lingering for zero seconds makes close() drop unsent data and send a reset instead of
        // the normal shutdown.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }

    void close() {
        // The check and the reset to -1 make repeated calls harmless, as when the destructor runs
        // after abort(). Closing twice could hit a descriptor that has since been reused.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

}  // namespace nettest
