#include "service/net/server.h"

#include <exception>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/bind/bind.hpp>
#include <boost/chrono.hpp>
#include <boost/exception/exception.hpp>
#include <boost/thread/exceptions.hpp>

#include "common/Logging.h"
#include "service/net/ThreadFailures.h"

namespace {

const char* const kListenAddress = "127.0.0.1";

const FailureLines kUpdaterLines = {
    "Updater interrupted",
    "Updater thread_exception: ",
    nullptr,
    "Updater exception",
    nullptr,
    "Updater unknown exception",
};

}  // namespace

server::server(boost::asio::io_context& io, unsigned short port, ServerOptions options)
    : m_io(io), m_acceptor(io), m_retryTimer(io), m_options(std::move(options)) {
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4(kListenAddress), port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    // Read back from the socket, because with port 0 the system picks the port. It is stored since
    // the destructor reports it after the acceptor has closed, when it can no longer be asked for.
    m_listening = m_acceptor.local_endpoint();
    if (m_options.listening) m_options.listening(m_listening);
    startAccept();
    m_stop = false;
    m_updater = boost::thread(&server::updaterFunc, this);
}

server::~server() {
    LOG_WARNING << "~server";
    boost::system::error_code ignored;
    // The overload with an error code does not throw, which matters in a destructor.
    m_acceptor.close(ignored);
    if (m_options.closed) m_options.closed(m_listening);
    m_retryTimer.cancel();
    // Set before the interruption, so that the updater's loop condition ends it as well. The join
    // has no time limit: a check that reaches no interruption point is waited for until it
    // returns.
    m_stop = true;
    LOG_INFO << "Start server destruction";
    m_updater.interrupt();
    if (m_updater.joinable()) m_updater.join();
    LOG_INFO << "Updater thread was stopped";
    LOG_INFO << "Finish server destruction";
    m_currentSession.reset();
}

unsigned short server::port() const {
    boost::system::error_code ec;
    // Gives 0 once the acceptor is closed, as a failed query yields an empty endpoint instead of
    // throwing.
    return m_acceptor.local_endpoint(ec).port();
}

void server::startAccept() { accept(boost::shared_ptr<session>(new session(m_io, m_options.session))); }

void server::accept(const boost::shared_ptr<session>& waiting) {
    // The bound handler holds the shared pointer, which keeps the waiting session and its socket
    // alive while the accept is pending.
    m_acceptor.async_accept(waiting->socket(),
                            boost::bind(&server::handle_accept, this, waiting, boost::asio::placeholders::error));
}

void server::handle_accept(boost::shared_ptr<session> accepted, const boost::system::error_code& error) {
    if (error) {
        // Only the destructor closes the acceptor.
        if (error == boost::asio::error::operation_aborted) {
            // The io context may deliver this abort after the destructor has finished, so the
            // branch touches no member.
            LOG_WARNING << "handle_accept, error, reset session:" << error.category().name() << ":" << error.value();
            return;
        }
        logAcceptError(error);
        // The waiting session's socket stays closed after a failed accept: it waits on.
        m_retryTimer.expires_after(m_options.acceptRetryPause);
        m_retryTimer.async_wait([this, accepted](const boost::system::error_code& ec) {
            // A cancelled timer arrives here with an error, and the server is then not touched.
            if (!ec) accept(accepted);
        });
        return;
    }
    // The next failure counts as the start of a new series and is logged at once.
    m_acceptErrorLogged.reset();
    m_unloggedAcceptErrors = 0;
    LOG_INFO << "accept connection, use session: " << static_cast<const void*>(accepted.get());
    if (m_currentSession) {
        // Waits, on this thread, until the old session has ended, also when a disconnection of its
        // own is under way.
        m_currentSession->disconnect();
        LOG_WARNING << "force to close a previous session: " << static_cast<const void*>(m_currentSession.get());
        m_currentSession.reset();
    }
    LOG_INFO << "------------started: " << static_cast<const void*>(accepted.get()) << "------------";
    // Started only after the old session has been disconnected, so two sessions do not serve
    // clients side by side. Connections arriving meanwhile wait in the system's listen queue,
    // since the next accept is issued last.
    accepted->start();
    m_currentSession = accepted;
    startAccept();
}

void server::logAcceptError(const boost::system::error_code& error) {
    // A lasting failure (descriptors run out) retries ten times a second: one line per interval.
    ++m_unloggedAcceptErrors;
    const auto now = std::chrono::steady_clock::now();
    // With the default 100 ms pause and 10 s interval, the first failure is logged with a count of
    // 1, and the next line comes about 10 s later with a count of up to 100.
    if (m_acceptErrorLogged && now - *m_acceptErrorLogged < m_options.acceptErrorLogInterval) return;
    LOG_WARNING << "handle_accept, error, reset session:" << error.category().name() << ":" << error.value()
                << ", failed accepts since the last line: " << m_unloggedAcceptErrors;
    m_unloggedAcceptErrors = 0;
    m_acceptErrorLogged = now;
}

void server::updaterFunc() {
    LOG_INFO << "Updater thread was started";
    // ": " and the text of a standard exception, else nothing.
    const auto reasonOf = [](const std::exception* e) { return e ? std::string(": ") + e->what() : std::string(); };
    const auto pause = [this](std::chrono::milliseconds length) {
        if (m_options.updaterPause)
            m_options.updaterPause(length);
        else
            boost::this_thread::sleep_for(boost::chrono::milliseconds(length.count()));
    };
    const auto schedule = [&] {
        pause(m_options.firstUpdateCheck);
        while (!m_stop) {
            // A failed check is logged and the schedule goes on: what made it fail (a proxy address
            // that is no address, a full disk) may be mended before the next one.
            try {
                if (m_options.checkForNewVersion) m_options.checkForNewVersion();
            } catch (const boost::thread_interrupted&) {
                throw;
            } catch (const boost::thread_exception& e) {
                LOG_ERROR << "Updater thread_exception: " << e.what();
            } catch (const boost::exception& e) {
                LOG_ERROR << "Updater exception" << reasonOf(dynamic_cast<const std::exception*>(&e));
            } catch (const std::exception& e) {
                LOG_ERROR << "Updater unknown exception" << reasonOf(&e);
            } catch (...) {
                LOG_ERROR << "Updater unknown exception";
            }
            boost::this_thread::interruption_point();
            pause(m_options.updatePeriod);
        }
    };
    runLoggingFailures(kUpdaterLines, schedule, [](bool) {});
    LOG_INFO << "Updater thread func exit";
}
