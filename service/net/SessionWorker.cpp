// The session's worker thread: one received packet at a time, in arrival order, through the
// packet processor; the reply is queued for the sender.
#include "service/net/session.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/Logging.h"
#include "service/net/OutgoingSize.h"
#include "service/net/ThreadFailures.h"

namespace {

const FailureLines kWorkerLines = {
    "worker thread is interrupted",
    nullptr,
    "boost::system::system_error in workerFunc, ",
    nullptr,
    "std::exception in workerFunc, ",
    "exception in workerFunc",
};

void processPacket(SessionState& s, const std::vector<char>& packet) {
    {
        // Its reply would pass the bound: wait until the sender has caught up.
        boost::unique_lock<boost::mutex> lock(s.flowMutex);
        s.flowCondition.wait(lock, [&s] { return !s.repliesAboveBound() || !s.running(); });
    }
    if (!s.running()) return;  // disconnected meanwhile: dropped like every packet still queued
    const auto started = boost::posix_time::microsec_clock::universal_time();
    std::vector<char> reply;
    const PACKET_TYPES type = s.processor.process(packet, reply);
    const auto elapsed = boost::posix_time::microsec_clock::universal_time() - started;
    const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.total_milliseconds(), 0));
    const std::size_t replyLength = reply.size();
    if (!reply.empty()) {
        checkOutgoingSize(reply);
        boost::this_thread::interruption_point();
        s.queue(std::move(reply), false);
    }
    s.stats.registerPacketProcessing(type, ms, packet.size(), replyLength);
}

}  // namespace

void session::workerFunc(const State& s) {
    s->markOwnThread();
    LOG_INFO << "Start";
    s->workerIo.run();
    LOG_INFO << "End";
}

void session::_implWorkerFunc(const State& s, const boost::shared_ptr<std::vector<char>>& packet) {
    struct Release {
        SessionState& s;
        std::size_t bytes;
        ~Release() { s.releaseReceived(bytes); }
    } release{*s, packet->size()};
    if (packet->empty()) return;
    runLoggingFailures(kWorkerLines, [&s, &packet] { processPacket(*s, *packet); }, [&s](bool) { disconnect(s); });
}
