/*
 * Starts the service and keeps it running. The entry point works out the program's directory,
 * stores it in the global context, opens the log and then calls run, which loads the calculation
 * library, opens the server on its port and blocks in the io context. The directory must be stored
 * first, since the log, the library path and the updater depend on it.
 */
#include "service/startup/Startup.h"

#include <cstdlib>
#include <exception>
#include <locale>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "common/Logging.h"
#include "service/base/ContextInfo.h"
#include "service/base/Version.h"
#include "service/calc/DllBridge.h"
#include "service/net/server.h"
#include "service/startup/ServiceWiring.h"
#include "service/update/AutoUpdater.h"
#include "service/update/ResourceLoader.h"

boost::asio::io_context io_service;

namespace {
const char* const kLibraryFileName = "libmqnCalcsLib.dylib";
const char* const kLogPattern = "/Logs/TqrLocalSvc%Y-%b-%d.log";
}  // namespace

void run() {
    const std::string port = ResourceLoader::GetResource(105);
    try {
        LOG_INFO << "initializing version " << kServiceVersion << ", port:" << port << ", dll path: "
                 << kLibraryFileName;
        Logging::writeUntagged("\nInitializing calc dll \n");
        const std::string library = (boost::filesystem::path(g_context.directory()) / kLibraryFileName).string();
        if (!ExternalCalculations::InitCalcDLL(library.c_str(), nullptr))
            LOG_INFO << "Exit from version " << kServiceVersion;
        const unsigned short portNumber = static_cast<unsigned short>(std::atoi(port.c_str()));
        try {
            // If the constructor throws, control skips both the clean-up and the loop and goes to
            // a handler below.
            std::unique_ptr<server> s(new server(io_service, portNumber, serviceServerOptions()));
            // Only the process that holds the port downloads here: what such a file is left of
            // was never renamed over the executable.
            AutoUpdater::removeUnfinishedDownloads();
            try {
                io_service.run();
            } catch (...) {
                s.reset();
                throw;
            }
        } catch (const std::exception& e) {
            // Standard exceptions from the server or the loop stop here, and the normal exit line
            // still follows.
            LOG_ERROR << "io_service.run:" << e.what();
        }
        LOG_INFO << "Exit from version " << kServiceVersion << ", port:" << port;
    } catch (...) {
        // Takes what the inner handler does not: exceptions not derived from std::exception, and
        // those thrown while the library is loaded.
        LOG_FATAL << "io_service.run: unknown exception, SEH? Exit from version " << kServiceVersion;
    }
}

namespace Startup {

int main(int argc, char* argv[]) {
    // Done before the paths below are built, so that their text conversion does not depend on the
    // default locale.
    boost::filesystem::path::imbue(std::locale::classic());
    const std::string program = argc > 0 && argv[0] ? argv[0] : "";
    // A program path of /opt/svc/TqrLocalSvc gives /opt/svc; a bare file name or a missing argv[0]
    // gives an empty directory.
    g_context.m_directory = boost::filesystem::path(program).parent_path().string();
    const std::string& directory = g_context.directory();
    Logging::writeUntagged("Start\n");
    Logging::writeUntagged("Log folder: " + directory + kLogPattern + "\n");
    Logging::Log::init(directory + kLogPattern);
    LOG_INFO << "Current directory: " << directory;
    Logging::writeUntagged("Running\n");
    run();
    return 0;
}

}  // namespace Startup
