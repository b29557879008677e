// The session's sender thread: every packet of the out-queue, in order, to the client.
#include "service/net/session.h"

#include <deque>
#include <exception>

#include <boost/chrono.hpp>

#include "common/Logging.h"
#include "service/net/OutgoingSize.h"
#include "service/net/PacketWriter.h"
#include "service/net/ThreadFailures.h"

namespace {

using Batch = std::deque<std::vector<char>>;

const FailureLines kSenderLines = {
    "thread is interrupted",
    nullptr,
    "boost::system::system_error in send thread, ",
    nullptr,
    "std::exception in send thread, ",
    "exception in send thread",
};

// Every queued packet, in order; waits at most the sender's wait for one when there is none.
Batch takeBatch(SessionState& s) {
    Batch batch;
    boost::unique_lock<boost::mutex> lock(s.outMutex);
    if (s.outQueue.empty()) {
        const auto deadline = boost::chrono::steady_clock::now() + toBoost(s.options.senderWait);
        s.outCondition.wait_until(lock, deadline, [&s] { return !s.outQueue.empty() || !s.running(); });
    }
    batch.swap(s.outQueue);
    return batch;
}

// Writes the batch in order; once the session has stopped, the rest is dropped. Every packet is
// released once written, also when it is dropped.
void sendBatch(SessionState& s, const Batch& batch) {
    struct Release {
        SessionState& s;
        std::size_t bytes = 0;
        ~Release() {
            if (bytes) s.releaseReply(bytes);
        }
    } unsent{s};
    for (const auto& packet : batch) unsent.bytes += packet.size();
    for (const auto& packet : batch) {
        if (!s.running()) break;
        if (!packet.empty()) {
            logWrongSize(packet);
            writePacketInPieces(s.socket, packet, s.options.largestWrite);
            logVeryBigSize(packet);
        }
        unsent.bytes -= packet.size();
        s.releaseReply(packet.size());
    }
}

}  // namespace

void session::sendFunc(const State& s) {
    s->markOwnThread();
    LOG_INFO << "session sending thread started";
    runLoggingFailures(
        kSenderLines,
        [&s] {
            while (s->running()) {
                boost::this_thread::interruption_point();
                sendBatch(*s, takeBatch(*s));
            }
        },
        [&s](bool) {
            try {
                disconnect(s);
            } catch (const std::exception&) {
                LOG_ERROR << "exception in send thread";
            } catch (...) {
                LOG_ERROR << "unknown exception in send thread";
            }
        });
    LOG_INFO << "session send thread terminated";
}
