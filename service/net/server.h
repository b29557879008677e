#pragma once
#include <atomic>
#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "service/net/session.h"

struct ServerOptions {
    std::chrono::milliseconds firstUpdateCheck{15000};
    std::chrono::milliseconds updatePeriod{900000};
    // After a failed accept (descriptors exhausted, a transient network error), the next one
    // starts after this pause, so that a lasting failure does not spin.
    std::chrono::milliseconds acceptRetryPause{100};
    // While accepts keep failing, their warning is logged when the failures start and then at
    // most once per interval, with the count of failures since the last line.
    std::chrono::milliseconds acceptErrorLogInterval{10000};
    // What the server calls outside itself; empty: nothing. Start-up gives the service's own.
    std::function<void()> checkForNewVersion;  // the updater thread's check, on its schedule
    // The updater thread's wait before the first check and between checks, given its length;
    // empty: an interruptible sleep. Start-up gives one that runs the clients' downloads meanwhile.
    std::function<void(std::chrono::milliseconds)> updaterPause;
    // Once the acceptor listens, and once it has closed: with the address it listens on.
    std::function<void(const boost::asio::ip::tcp::endpoint&)> listening;
    std::function<void(const boost::asio::ip::tcp::endpoint&)> closed;
    SessionOptions session;
};

// Accepts connections on 127.0.0.1 and hands each one to a new session, replacing the live one.
// It accepts until it is destroyed, whatever an accept fails with.
class server {
public:
    server(boost::asio::io_context& io, unsigned short port = 9999, ServerOptions options = ServerOptions());
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    void handle_accept(boost::shared_ptr<session> accepted, const boost::system::error_code& error);
    void updaterFunc();

    unsigned short port() const;
    boost::shared_ptr<session> currentSession() const { return m_currentSession; }

private:
    void startAccept();
    void accept(const boost::shared_ptr<session>& waiting);
    void logAcceptError(const boost::system::error_code& error);

    std::atomic<bool> m_stop{false};
    boost::thread m_updater;
    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retryTimer;
    boost::shared_ptr<session> m_currentSession;
    ServerOptions m_options;
    boost::asio::ip::tcp::endpoint m_listening;
    // The failed accepts not yet logged, and the time of the last line; none: accepts succeed.
    unsigned long m_unloggedAcceptErrors = 0;
    boost::optional<std::chrono::steady_clock::time_point> m_acceptErrorLogged;
};
