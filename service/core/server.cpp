/*
 * Starts the process and serves one client session at a time on the local machine. main derives
 * the program's directory, opens the log there and calls run, which loads the calculation library,
 * builds the server and then blocks in io_service.run. Each accepted connection replaces the
 * current session before the next accept is queued. A second thread repeats the update check until
 * the destructor interrupts and joins it.
 */
#include "core/server.h"

#include <cstdlib>
#include <exception>
#include <locale>
#include <memory>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/bind/bind.hpp>
#include <boost/chrono.hpp>
#include <boost/exception/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/thread/exceptions.hpp>

#include "calc/DllBridge.h"
#include "common/Logging.h"
#include "core/AutoUpdater.h"
#include "core/ContextInfo.h"
#include "core/ResourceLoader.h"
#include "core/Version.h"

// Global, so it outlives the server that run creates: the acceptor and the sessions are built on
// it.
boost::asio::io_context io_service;

namespace {
const char* const kLibraryFileName = "libmqnCalcsLib.dylib";
// Appended directly to the directory, hence the leading slash. The date fields give each day a
// file name of its own.
const char* const kLogPattern = "/Logs/TqrLocalSvc%Y-%b-%d.log";
// The loopback address: only programs on this machine can connect.
const char* const kListenAddress = "127.0.0.1";
}  // namespace

server::server(boost::asio::io_context& io, unsigned short port, ServerOptions options)
    : m_io(io), m_acceptor(io), m_options(std::move(options)) {
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4(kListenAddress), port);
    m_acceptor.open(endpoint.protocol());
    // Has to come before bind to have an effect. It lets a restarted service take the port while
    // old connections are still timing out.
    m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    // Only queues the accept; its handler runs once the io_context is run.
    startAccept();
    // Set before the thread starts, because updaterFunc reads it as its loop condition.
    m_stop = false;
    m_updater = boost::thread(&server::updaterFunc, this);
}

server::~server() {
    LOG_WARNING << "~server";
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_stop = true;
    LOG_INFO << "Start server destruction";
    // Wakes the thread from its sleep, which could otherwise hold up the join for a whole update
    // period. The join must finish before the members go, since the thread uses them through this.
    m_updater.interrupt();
    if (m_updater.joinable()) m_updater.join();
    LOG_INFO << "Updater thread was stopped";
    LOG_INFO << "Finish server destruction";
    m_currentSession.reset();
}

// Reports the port actually bound, also when the system picked it for a request of port 0. If the
// acceptor has no local endpoint, the error code form gives 0 instead of throwing.
unsigned short server::port() const {
    boost::system::error_code ec;
    return m_acceptor.local_endpoint(ec).port();
}

void server::startAccept() {
    // The session is created before its client exists because the accept needs a socket to fill.
    // The bound handler holds a shared pointer, which keeps the session alive until then.
    boost::shared_ptr<session> next(new session(m_io, m_options.session));
    m_acceptor.async_accept(next->socket(),
                            boost::bind(&server::handle_accept, this, next, boost::asio::placeholders::error));
}

void server::handle_accept(boost::shared_ptr<session> accepted, const boost::system::error_code& error) {
    if (error) {
        LOG_WARNING << "handle_accept, error, reset session:" << error.category().name() << ":" << error.value();
        return;
    }
    LOG_INFO << "accept connection, use session: " << static_cast<const void*>(accepted.get());
    if (m_currentSession) {
        // Waits, on this thread, until the old session has ended, also when a disconnection of its
        // own is under way.
        m_currentSession->disconnect();
        LOG_WARNING << "force to close a previous session: " << static_cast<const void*>(m_currentSession.get());
        m_currentSession.reset();
    }
    LOG_INFO << "------------started: " << static_cast<const void*>(accepted.get()) << "------------";
    accepted->start();
    m_currentSession = accepted;
    // Queued last, so a single accept is pending and the old session is gone before another client
    // can be taken.
    startAccept();
}

void server::updaterFunc() {
    LOG_INFO << "Updater thread was started";
    // An exception leaving a thread function would end the process, so all are caught here.
    // Interruption during a sleep is the usual way out.
    try {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(m_options.firstUpdateCheck.count()));
        while (!m_stop) {
            if (m_options.checkForNewVersion)
                m_options.checkForNewVersion();
            else
                AutoUpdater::checkForNewVersion();
            boost::this_thread::interruption_point();
            boost::this_thread::sleep_for(boost::chrono::milliseconds(m_options.updatePeriod.count()));
        }
    } catch (const boost::thread_interrupted&) {
        LOG_WARNING << "Updater interrupted";
    } catch (const boost::thread_exception& e) {
        LOG_ERROR << "Updater thread_exception: " << e.what();
    } catch (const boost::exception&) {
        LOG_ERROR << "Updater exception";
    } catch (...) {
        LOG_ERROR << "Updater unknown exception";
    }
    LOG_INFO << "Updater thread func exit";
}

void run() {
    const std::string port = ResourceLoader::GetResource(105);
    try {
        LOG_INFO << "initializing version " << kServiceVersion << ", port:" << port << ", dll path: "
                 << kLibraryFileName;
        Logging::writeUntagged("\nInitializing calc dll \n");
        const boost::filesystem::path library = boost::filesystem::path(g_context.directory()) / kLibraryFileName;
        if (!ExternalCalculations::InitCalcDLL(library.string(), nullptr))
            LOG_INFO << "Exit from version " << kServiceVersion;
        const unsigned short portNumber = static_cast<unsigned short>(std::atoi(port.c_str()));
        try {
            // The constructor queues an accept, and that pending work keeps io_service.run from
            // returning at once.
            std::unique_ptr<server> s(new server(io_service, portNumber));
            try {
                io_service.run();
            } catch (...) {
                // Ends the updater thread and the session before the exception travels on to be
                // logged.
                s.reset();
                throw;
            }
        } catch (const std::exception& e) {
            LOG_ERROR << "io_service.run:" << e.what();
        }
        LOG_INFO << "Exit from version " << kServiceVersion << ", port:" << port;
    } catch (...) {
        LOG_FATAL << "io_service.run: unknown exception, SEH? Exit from version " << kServiceVersion;
    }
}

namespace Startup {

int main(int argc, char* argv[]) {
    // Done before the first path is built, so that path conversions do not depend on the user's
    // locale.
    boost::filesystem::path::imbue(std::locale::classic());
    const std::string program = argc > 0 && argv[0] ? argv[0] : "";
    // A program started as /a/b/svc gives /a/b, where both the library and the Logs folder are
    // looked for.
    g_context.m_directory = boost::filesystem::path(program).parent_path().string();
    const std::string& directory = g_context.directory();
    Logging::writeUntagged("Start\n");
    Logging::writeUntagged("Log folder: " + directory + kLogPattern + "\n");
    // Needs the directory, so the messages before this point are written untagged.
    Logging::Log::init(directory + kLogPattern);
    LOG_INFO << "Current directory: " << directory;
    Logging::writeUntagged("Running\n");
    run();
    return 0;
}

}  // namespace Startup
