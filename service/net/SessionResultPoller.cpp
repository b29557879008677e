// The session's result poller thread: about every 450 ms, the option results the bridge has
// collected, as one pushed packet for the sender.
#include "service/net/session.h"

#include <vector>

#include <boost/chrono.hpp>

#include "common/Logging.h"
#include "service/net/OutgoingSize.h"
#include "service/net/ThreadFailures.h"

namespace {

const FailureLines kPollerLines = {
    "receive signal to stop alternative thread",
    nullptr,
    nullptr,
    nullptr,
    "expception in alternativeWorkerFunc:",
    "unknown expception in alternativeWorkerFunc",
};

void pollResults(SessionState& s) {
    while (s.running()) {
        boost::this_thread::interruption_point();
        bool full;
        {
            boost::lock_guard<boost::mutex> lock(s.flowMutex);
            full = s.repliesAboveBound();
            ++s.flow.resultPolls;
            if (full) ++s.flow.deferredPolls;
        }
        // While the replies wait for the client, the results stay in the bridge, where a newer
        // result of an option replaces the older one.
        if (!full) {
            std::vector<char> packet;
            s.options.backend.flushOptionResults(packet);
            if (!packet.empty()) {
                checkOutgoingSize(packet);
                s.queue(std::move(packet), true);
            }
        }
        // Ends at once when the session stops.
        const auto until = boost::chrono::steady_clock::now() + toBoost(s.options.resultPollPeriod);
        boost::unique_lock<boost::mutex> lock(s.flowMutex);
        s.flowCondition.wait_until(lock, until, [&s] { return !s.running(); });
    }
}

}  // namespace

void session::alternativeWorkerFunc(const State& s) {
    s->markOwnThread();
    LOG_INFO << "alternative thread started";
    runLoggingFailures(kPollerLines, [&s] { pollResults(*s); }, [&s](bool interrupted) {
        if (!interrupted) disconnect(s);
    });
    LOG_INFO << "alternative thread terminated";
}
