// The session's worker thread: one received packet at a time, in arrival order, through the
// packet processor; the reply is queued for the sender.
#include "service/net/session.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/system_error.hpp>

#include "common/Logging.h"
#include "service/net/OutgoingSize.h"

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
    try {
        {
            // Its reply would pass the bound: wait until the sender has caught up.
            boost::unique_lock<boost::mutex> lock(s->flowMutex);
            s->flowCondition.wait(lock, [&s] { return !s->repliesAboveBound() || !s->running(); });
        }
        if (!s->running()) return;  // disconnected meanwhile: dropped like every packet still queued
        const auto started = boost::posix_time::microsec_clock::universal_time();
        std::vector<char> reply;
        const PACKET_TYPES type = s->processor.process(*packet, reply);
        const auto elapsed = boost::posix_time::microsec_clock::universal_time() - started;
        const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.total_milliseconds(), 0));
        const std::size_t replyLength = reply.size();
        if (!reply.empty()) {
            checkOutgoingSize(reply);
            boost::this_thread::interruption_point();
            s->queue(std::move(reply), false);
        }
        s->stats.registerPacketProcessing(type, ms, packet->size(), replyLength);
    } catch (const boost::thread_interrupted&) {
        LOG_WARNING << "worker thread is interrupted";
        disconnect(s);
    } catch (const boost::system::system_error& e) {
        LOG_ERROR << "boost::system::system_error in workerFunc, " << e.what();
        disconnect(s);
    } catch (const std::exception& e) {
        LOG_ERROR << "std::exception in workerFunc, " << e.what();
        disconnect(s);
    } catch (...) {
        LOG_ERROR << "exception in workerFunc";
        disconnect(s);
    }
}
