/*
 * Starts the service process and keeps it serving until the io context runs out of work. main sets
 * the program's directory first, because run builds the library path from it and the updater falls
 * back to it for downloads. run then loads the library, opens the server and blocks in the io
 * context on the calling thread.
 */
#include "service/startup/Startup.h"

#include <cstdlib>
#include <exception>
#include <locale>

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

void run() {
    const std::string port = ResourceLoader::GetResource(105);
    try {
        LOG_INFO << "initializing version " << kServiceVersion << ", port:" << port << ", dll path: "
                 << ExternalCalculations::kLibraryFileName;
        Logging::writeUntagged("\nInitializing calc dll \n");
        const std::string library =
            (boost::filesystem::path(g_context.directory()) / ExternalCalculations::kLibraryFileName).string();
        if (!ExternalCalculations::InitCalcDLL(library.c_str(), nullptr))
            LOG_INFO << "Exit from version " << kServiceVersion;
        const unsigned short portNumber = static_cast<unsigned short>(std::atoi(port.c_str()));
        try {
            // The server lives only in this block, so it is destroyed before the exit line is
            // logged; if its constructor throws, clean-up and loop are skipped.
            server s(io_service, portNumber, serviceServerOptions());
            // Only the process that holds the port downloads here: what such a file is left of
            // was never renamed over the executable.
            AutoUpdater::removeUnfinishedDownloads();
            // An exception from a handler leaves this call and ends serving, since the loop is not
            // entered again.
            io_service.run();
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
    boost::filesystem::path::imbue(std::locale::classic());
    const std::string program = argc > 0 && argv[0] ? argv[0] : "";
    // "/opt/app/svc" gives "/opt/app"; a bare name or a missing argv[0] gives an empty directory.
    g_context.m_directory = boost::filesystem::path(program).parent_path().string();
    Logging::writeUntagged("Start\n");
    Logging::writeUntagged("Log folder: " + g_context.logPattern() + "\n");
    Logging::Log::init(g_context.logPattern());
    LOG_INFO << "Current directory: " << g_context.directory();
    Logging::writeUntagged("Running\n");
    run();
    // Exceptions caught in run reach only the log, so the status is 0 after them too.
    return 0;
}

}  // namespace Startup
