#include "service/update/client.h"

#include <algorithm>
#include <istream>
#include <mutex>
#include <ostream>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/optional.hpp>

#include "common/Logging.h"
#include "service/update/ConfigInfo.h"

using boost::asio::ip::tcp;

namespace {

// The number at the line's sixteenth character, as atoi would read it; saturates far above any cap.
long long lengthAfterName(const std::string& line) {
    // "Content-Length:" has 15 characters, so index 15 is the first one after it. "Content-Length:
    // 42\r" skips the blank, reads 42 and stops at the CR; a line without digits there gives 0.
    std::size_t i = 15;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    long long value = 0;
    const long long ceiling = 1LL << 60;
    // Checked before multiplying: a long run of digits must not overflow.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const int digit = line[i] - '0';
        // The ceiling is 2^60. Once value reaches it, the test holds for every further digit, so
        // it stays there; a minus sign then gives -2^60, which also fits.
        value = value > (ceiling - digit) / 10 ? ceiling : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::mutex g_listeningMutex;
// Empty until a server reports its address; isListeningEndpoint then matches nothing.
boost::optional<tcp::endpoint> g_listening;

// An IPv4 address written as IPv6 ("::ffff:127.0.0.1") is the IPv4 one.
tcp::endpoint plain(const tcp::endpoint& e) {
    const boost::asio::ip::address a = e.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return tcp::endpoint(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()), e.port());
    return e;
}

// True when a connection to `e` would reach this service's listener: its own address, or the
// unspecified address (0.0.0.0, ::), which a connect takes for this machine, with its port.
bool isListeningEndpoint(const tcp::endpoint& e) {
    std::lock_guard<std::mutex> lock(g_listeningMutex);
    if (!g_listening) return false;
    const tcp::endpoint to = plain(e);
    const tcp::endpoint listening = plain(*g_listening);
    return to.port() == listening.port() && (to.address() == listening.address() || to.address().is_unspecified());
}

}  // namespace

tcp::endpoint proxyEndpoint(const std::string& address, int port) {
    return tcp::endpoint(boost::asio::ip::make_address(address), static_cast<unsigned short>(port));
}

void setListeningEndpoint(const tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> lock(g_listeningMutex);
    g_listening = endpoint;
}

void clearListeningEndpoint(const tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> lock(g_listeningMutex);
    // Compared first, so that a server closing late does not erase the address another one has set
    // since.
    if (g_listening && *g_listening == endpoint) g_listening.reset();
}

client::client(boost::asio::io_context& io, const std::string& server, const std::string& path,
               const std::string& proxyAddress, int proxyPort, Callback callback, std::string userAgent,
               const ClientLimits& limits)
    : m_resolver(io),
      m_socket(io),
      m_response(limits.maxHeaderBytes),
      m_callback(callback),
      m_limits(limits),
      m_timer(io),
      m_deadline(std::chrono::steady_clock::now() + limits.total) {
    // A line break, NUL or blank would add lines to the request, and a "#" would end its target.
    if (!ConfigInfo::isSafeValue(server) || !ConfigInfo::isSafeValue(path)) {
        LOG_ERROR << "request refused: the server name or path holds a line break, NUL, blank or \"#\"";
        return;
    }
    std::ostream request(&m_request);
    request << "GET http://" << server << path << " HTTP/1.1\r\n";
    request << "Host: " << server << "\r\n";
    request << "User-Agent: " << userAgent << "\r\n";
    request << "Accept: */*\r\n";
    request << "Connection: close\r\n\r\n";
    LOG_INFO << "GET http://" << server << path << " HTTP/1.1";

    const bool useProxy = ConfigInfo::withInstance([](ConfigInfo& config) { return config.USE_PROXY; });
    if (!useProxy) {
        LOG_INFO << "checking updates through http: " << server;
        armTimer(m_limits.resolve, "handle_resolve");
        m_resolver.async_resolve(server, m_limits.directPort,
                                 [this](const boost::system::error_code& err, const tcp::resolver::results_type& r) {
                                     handle_resolve(err, r);
                                 });
    } else {
        LOG_INFO << "checking updates through proxy: " << proxyAddress << ":" << proxyPort;
        // No name lookup: the proxy is a literal address, and a bad one throws out of here.
        const tcp::endpoint proxy = proxyEndpoint(proxyAddress, proxyPort);
        if (isListeningEndpoint(proxy)) {
            LOG_ERROR << "request refused: the proxy " << proxy << " is this service's own listening address";
            return;
        }
        armTimer(m_limits.connect, "handle_connect");
        m_socket.async_connect(proxy, [this](const boost::system::error_code& err) { handle_connect(err, 0); });
    }
}

client::~client() {}

void client::armTimer(std::chrono::milliseconds limit, const char* step) {
    const unsigned id = ++m_step;
    // The step's own limit, or what is left of the whole exchange's when that is less.
    const auto stepEnd = std::chrono::steady_clock::now() + limit;
    const bool whole = m_deadline < stepEnd;
    m_timer.expires_at(whole ? m_deadline : stepEnd);
    m_timer.async_wait([this, id, step, limit, whole](const boost::system::error_code& err) {
        if (err || id != m_step || m_abandoned) return;
        m_abandoned = true;
        if (whole)
            LOG_ERROR << step << ": exchange not done within " << m_limits.total.count() << " ms, request abandoned";
        else
            LOG_ERROR << step << ": no answer within " << limit.count() << " ms, request abandoned";
        boost::system::error_code ignored;
        m_resolver.cancel();
        m_socket.close(ignored);
    });
}

void client::stopTimer() {
    ++m_step;  // a limit that fired meanwhile no longer counts
    m_timer.cancel();
}

void client::handle_resolve(const boost::system::error_code& err, const tcp::resolver::results_type& endpoints) {
    if (m_abandoned) return;
    stopTimer();
    if (err) {
        LOG_ERROR << "handle_resolve: " << err.message();
        return;
    }
    m_endpoints.clear();
    bool refused = false;
    for (const auto& entry : endpoints) {
        if (isListeningEndpoint(entry.endpoint())) {
            LOG_ERROR << "request refused: the server " << entry.endpoint() << " is this service's own listening address";
            refused = true;
        } else {
            m_endpoints.push_back(entry.endpoint());
        }
    }
    if (m_endpoints.empty()) {
        if (!refused) LOG_ERROR << "handle_resolve: no address";
        return;
    }
    connectTo(0);
}

// The index must be below m_endpoints.size(). The handler gets index + 1 as the one to try next:
// with two addresses, a failure of the first passes 1 and leads to connectTo(1), and a failure of
// the second passes 2, which ends the request.
void client::connectTo(std::size_t index) {
    armTimer(m_limits.connect, "handle_connect");
    m_socket.async_connect(m_endpoints[index],
                           [this, index](const boost::system::error_code& err) { handle_connect(err, index + 1); });
}

void client::handle_connect(const boost::system::error_code& err, std::size_t next) {
    if (m_abandoned) return;
    stopTimer();
    if (!err) {
        armTimer(m_limits.write, "handle_write_request");
        boost::asio::async_write(m_socket, m_request,
                                 [this](const boost::system::error_code& e, std::size_t) { handle_write_request(e); });
    } else if (next < m_endpoints.size()) {
        // async_connect opens the socket for the endpoint's protocol only when it is closed, so
        // going from an IPv6 to an IPv4 address needs this close.
        boost::system::error_code ignored;
        m_socket.close(ignored);
        connectTo(next);
    } else {
        LOG_ERROR << "handle_connect: " << err.message();
    }
}

void client::handle_write_request(const boost::system::error_code& err) {
    if (m_abandoned) return;
    stopTimer();
    if (err) {
        LOG_ERROR << "handle_write_request: " << err.message();
        return;
    }
    armTimer(m_limits.statusLine, "handle_read_status_line");
    // May read past the line end. The surplus stays in m_response, which is why all later reads
    // use the same buffer.
    boost::asio::async_read_until(m_socket, m_response, "\r\n",
                                  [this](const boost::system::error_code& e, std::size_t) { handle_read_status_line(e); });
}

void client::handle_read_status_line(const boost::system::error_code& err) {
    if (m_abandoned) return;
    stopTimer();
    // The buffer reached its cap without a line end in it.
    if (err == boost::asio::error::not_found) {
        LOG_ERROR << "handle_read_status_line: status line longer than " << m_limits.maxHeaderBytes << " bytes";
        return;
    }
    if (err) {
        LOG_ERROR << "handle_read_status_line: " << err.message();
        return;
    }
    std::istream response(&m_response);
    std::string httpVersion;
    response >> httpVersion;
    unsigned int statusCode = 0;
    response >> statusCode;
    std::string statusMessage;
    // Takes the rest of the line with its newline, so the buffer now starts at the first header.
    // For "HTTP/1.1 200 OK" the code is 200 and the message " OK" plus the CR. A code that is not
    // a number fails the stream, which the next test catches.
    std::getline(response, statusMessage);
    if (!response || httpVersion.substr(0, 5) != "HTTP/") {
        LOG_ERROR << "Invalid response:" << err.category().name() << ":" << err.value();
        return;
    }
    if (statusCode != 200) {
        LOG_ERROR << "Response returned with status code " << statusCode;
        return;
    }
    armTimer(m_limits.headers, "handle_read_headers");
    boost::asio::async_read_until(m_socket, m_response, "\r\n\r\n",
                                  [this](const boost::system::error_code& e, std::size_t) { handle_read_headers(e); });
}

void client::handle_read_headers(const boost::system::error_code& err) {
    if (m_abandoned) return;
    stopTimer();
    if (err == boost::asio::error::not_found) {
        LOG_ERROR << "handle_read_headers: headers longer than " << m_limits.maxHeaderBytes << " bytes";
        return;
    }
    if (err) {
        LOG_ERROR << "handle_read_headers: " << err.message();
        return;
    }
    m_received = 0;
    m_contentLength = 0;
    std::istream response(&m_response);
    std::string header;
    while (std::getline(response, header) && header != "\r") {
        LOG_INFO << "read headers:" << header;
        // Case as written, and the number read from the sixteenth character.
        if (header.size() >= 15 && header.find("Content-Length:") != std::string::npos)
            m_contentLength = lengthAfterName(header);
    }
    if (m_contentLength < 0 || m_contentLength > m_limits.maxContentLength) {
        LOG_ERROR << "handle_read_headers: content length " << m_contentLength << " outside 0 to "
                  << m_limits.maxContentLength;
        return;
    }
    // Grows with what arrives; sized to the announced length at the end.
    m_body.clear();
    m_body.reserve(static_cast<std::size_t>(std::min<long long>(m_contentLength, 1 << 20)));
    moveBufferedIntoBody();
    if (bodyComplete()) {
        deliver();
        return;
    }
    armTimer(m_limits.body, "handle_read_content");
    boost::asio::async_read(m_socket, m_response, boost::asio::transfer_at_least(1),
                            [this](const boost::system::error_code& e, std::size_t) { handle_read_content(e); });
}

void client::moveBufferedIntoBody() {
    const std::size_t buffered = m_response.size();
    // Cannot wrap, because m_body never grows past the announced length. With 10 announced, 8 held
    // and 5 buffered, room is 2: two bytes are kept and three dropped.
    const std::size_t room = static_cast<std::size_t>(m_contentLength) - m_body.size();
    const std::size_t take = std::min(buffered, room);
    const char* data = static_cast<const char*>(m_response.data().data());
    m_body.insert(m_body.end(), data, data + take);
    m_received += static_cast<int>(take);
    // Bytes beyond the announced length are dropped.
    m_response.consume(buffered);
}

void client::deliver() {
    stopTimer();
    // The exchange is over: a server that keeps the connection open holds nothing here.
    boost::system::error_code ignored;
    m_socket.close(ignored);
    // Announced bytes that never came are zeros.
    m_body.resize(static_cast<std::size_t>(m_contentLength), '\0');
    if (m_callback) m_callback(m_body);
}

void client::handle_read_content(const boost::system::error_code& err) {
    if (m_abandoned) return;
    if (!err) {
        moveBufferedIntoBody();
        if (bodyComplete()) {
            deliver();
            return;
        }
        boost::asio::async_read(m_socket, m_response, boost::asio::transfer_at_least(1),
                                [this](const boost::system::error_code& e, std::size_t) { handle_read_content(e); });
        return;
    }
    if (err == boost::asio::error::eof) {
        moveBufferedIntoBody();
        deliver();
        return;
    }
    stopTimer();
    LOG_ERROR << "handle_read_content: " << err.message();
}
