#include "service/startup/ServiceWiring.h"

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/DllBridge.h"
#include "service/update/AutoUpdater.h"
#include "service/update/client.h"

SessionBackend serviceSessionBackend() {
    // The lambdas capture nothing and forward to functions and a global, so they stay valid after
    // this function returns.
    SessionBackend b;
    b.flushOptionResults = [](std::vector<char>& packet) { ExternalCalculations::FlushOptionResults(packet); };
    b.clearOptionResults = [] { ExternalCalculations::ClearOptionResults(); };
    b.purgeProcessingQueues = [] { g_mqnCalcDll.PurgeProcessingQueues(); };
    b.cleanUpRecords = [] { g_mqnCalcDll.CleanUpRecords(); };
    b.clearBridge = [] { ExternalCalculations::Clear(); };
    return b;
}

ServerOptions serviceServerOptions() {
    ServerOptions o;
    o.checkForNewVersion = [] { AutoUpdater::checkForNewVersion(); };
    // The downloads clients ask for run on the updater's thread, between its checks.
    o.updaterPause = [](std::chrono::milliseconds length) { AutoUpdater::runRequestedDownloads(length); };
    // The update client refuses a proxy at the service's own address.
    o.listening = [](const boost::asio::ip::tcp::endpoint& endpoint) { setListeningEndpoint(endpoint); };
    o.closed = [](const boost::asio::ip::tcp::endpoint& endpoint) { clearListeningEndpoint(endpoint); };
    o.session.backend = serviceSessionBackend();
    return o;
}
