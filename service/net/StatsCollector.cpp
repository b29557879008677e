/*
 * Gathers count, time and size figures per packet type and logs them once per report period from a
 * thread of its own. Callers add to a map under the state's mutex; the reporting thread sleeps
 * without the mutex, then takes it to log and clear the map. That thread holds the state through a
 * shared pointer and never touches the collector itself, so it may go on after stop() has given up
 * waiting.
 */
#include "service/net/StatsCollector.h"

#include <exception>
#include <sstream>

#include <boost/chrono.hpp>

#include "common/Logging.h"

namespace Statistics {

std::string formatStatsLine(PACKET_TYPES type, const PacketInfoVO& info) {
    // Also keeps the average below from dividing by zero. The average is cut to whole
    // milliseconds: times of 3, 8 and 9 give 20 / 3 = 6.
    if (info.count <= 0) return std::string();
    std::ostringstream line;
    line << "\n\t\t\t" << getPacketTypeName(type) << ", count: " << info.count << ", min: " << info.min
         << "ms, avg:" << info.sum / static_cast<std::uint64_t>(info.count) << "ms, max:" << info.max << "ms, "
         << "in: " << info.in << ", out: " << info.out;
    return line.str();
}

std::string formatReport(const PacketStats& stats) {
    std::string text = "statistics for last 5 min:";
    for (const auto& entry : stats) text += formatStatsLine(entry.first, entry.second);
    return text;
}

StatsCollector::StatsCollector(std::chrono::milliseconds reportPeriod, std::chrono::milliseconds stopWait)
    : m_state(new State), m_stopWait(stopWait) {
    m_thread = boost::thread(&StatsCollector::workerFunc, m_state, reportPeriod);
}

StatsCollector::~StatsCollector() { stop(); }

void StatsCollector::stop() {
    // The destructor calls this again after an explicit stop; the flag makes that second call
    // return at once.
    if (m_stopped) return;
    m_stopped = true;
    LOG_INFO << "Start destroying StatsCollector";
    m_thread.interrupt();
    if (m_thread.try_join_for(boost::chrono::milliseconds(m_stopWait.count())))
        LOG_INFO << "Finish destroying StatsCollector, success";
    else
        LOG_WARNING << "Finish destroying StatsCollector, failed - time out";
}

void StatsCollector::registerPacketProcessing(PACKET_TYPES type, std::uint64_t milliseconds, std::uint64_t inBytes,
                                              std::uint64_t outBytes) {
    // Nothing thrown here reaches the session's worker, which would answer an exception by
    // disconnecting the client.
    try {
        boost::lock_guard<boost::mutex> lock(m_state->mutex);
        auto it = m_state->stats.find(type);
        if (it == m_state->stats.end()) {
            // The first packet sets min to its own time. Starting from a default entry, min would
            // be 0 and no later time could be below it.
            m_state->stats.emplace(type, PacketInfoVO(milliseconds, inBytes, outBytes));
            return;
        }
        PacketInfoVO& info = it->second;
        ++info.count;
        info.sum += milliseconds;
        info.in += inBytes;
        info.out += outBytes;
        if (milliseconds > info.max) info.max = milliseconds;
        if (milliseconds < info.min) info.min = milliseconds;
    } catch (const std::exception& e) {
        LOG_ERROR << "exception: " << e.what();
    } catch (...) {
        LOG_ERROR << "unknown exception in StatsCollector::registerPacketProcessing";
    }
}

PacketStats StatsCollector::snapshot() const {
    boost::lock_guard<boost::mutex> lock(m_state->mutex);
    return m_state->stats;
}

std::uint64_t StatsCollector::periodsEnded() const {
    boost::lock_guard<boost::mutex> lock(m_state->mutex);
    return m_state->periods;
}

// Runs with the state's mutex held by workerFunc. An interruption in the loop leaves before
// anything is logged or cleared, so the figures stay in the map for snapshot().
void StatsCollector::logStats(State& state) {
    std::string text = "statistics for last 5 min:";
    for (const auto& entry : state.stats) {
        boost::this_thread::interruption_point();
        text += formatStatsLine(entry.first, entry.second);
    }
    Logging::write(Logging::Level::Info, text);
    state.stats.clear();
}

void StatsCollector::workerFunc(boost::shared_ptr<State> state, std::chrono::milliseconds period) {
    LOG_INFO << "stats thread started";
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            // An interruption ends this sleep at once, and the figures of the unfinished period
            // are not logged.
            boost::this_thread::sleep_for(boost::chrono::milliseconds(period.count()));
            boost::lock_guard<boost::mutex> lock(state->mutex);
            if (!state->stats.empty()) logStats(*state);
            // Raised under the same lock as the clearing, so whoever sees the new count no longer
            // finds the reported figures in the map.
            ++state->periods;
        }
    } catch (const boost::thread_interrupted&) {
        LOG_WARNING << "stats collector interrupted";
    } catch (const std::exception& e) {
        LOG_ERROR << "StatsCollector exception:" << e.what();
    } catch (...) {
        LOG_ERROR << "Stats collector::unhandled exception";
    }
    LOG_INFO << "stats thread finished";
}

}  // namespace Statistics
