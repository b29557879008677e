#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

// Time limits and bounds of one exchange; each step that passes its limit ends the request, and so
// does the whole exchange when it passes `total`, however its steps are spread.
struct ClientLimits {
    std::chrono::milliseconds resolve{20000};
    std::chrono::milliseconds connect{20000};   // per endpoint tried
    std::chrono::milliseconds write{20000};
    std::chrono::milliseconds statusLine{30000};
    std::chrono::milliseconds headers{30000};
    std::chrono::milliseconds body{30000};      // the whole body
    std::chrono::milliseconds total{60000};     // from the start of the exchange to its body
    std::size_t maxHeaderBytes = 64 * 1024;     // status line, and headers
    long long maxContentLength = 64;
    std::string directPort = "80";              // port of a direct request
};

// The address this service listens on, set by the server once it listens and cleared when it
// closes. A request to a proxy or server that reaches it (that address, or 0.0.0.0 or :: with its
// port, also written as IPv4-mapped IPv6) would be taken by the service as a client replacing the
// real one: it is refused.
void setListeningEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);
void clearListeningEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);  // when it is still this one

// The proxy's endpoint from its literal address (no lookup) and port, taken as 16 bits; a text that
// is no address throws a Boost system error.
boost::asio::ip::tcp::endpoint proxyEndpoint(const std::string& address, int port);

// One HTTP/1.1 GET with "Connection: close", run on the given io context.
// The callback receives a body of exactly the announced length once that many bytes have come, or
// when the server closes before (the missing bytes are zeros).
class client {
public:
    typedef void (*Callback)(const std::vector<char>&);

    client(boost::asio::io_context& io, const std::string& server, const std::string& path,
           const std::string& proxyAddress, int proxyPort, Callback callback, std::string userAgent,
           const ClientLimits& limits = ClientLimits());
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    void handle_resolve(const boost::system::error_code& err,
                        const boost::asio::ip::tcp::resolver::results_type& endpoints);
    void handle_connect(const boost::system::error_code& err, std::size_t next);
    void handle_write_request(const boost::system::error_code& err);
    void handle_read_status_line(const boost::system::error_code& err);
    void handle_read_headers(const boost::system::error_code& err);
    void handle_read_content(const boost::system::error_code& err);

private:
    void connectTo(std::size_t index);
    void armTimer(std::chrono::milliseconds limit, const char* step);
    void stopTimer();
    void moveBufferedIntoBody();
    bool bodyComplete() const { return static_cast<long long>(m_body.size()) == m_contentLength; }
    void deliver();

    int m_received = 0;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::streambuf m_request;
    boost::asio::streambuf m_response;
    std::vector<char> m_body;
    Callback m_callback;

    ClientLimits m_limits;
    boost::asio::steady_timer m_timer;
    std::chrono::steady_clock::time_point m_deadline;  // of the whole exchange
    std::vector<boost::asio::ip::tcp::endpoint> m_endpoints;
    long long m_contentLength = 0;
    unsigned m_step = 0;
    bool m_abandoned = false;  // a time limit ended the request: later completions do nothing
};
