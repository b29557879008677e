#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "service/protocol/PacketTypes.h"

namespace Statistics {

struct PacketInfoVO {
    std::int32_t count;
    std::uint64_t sum;
    std::uint64_t min;
    std::uint64_t max;
    std::uint64_t in;
    std::uint64_t out;

    PacketInfoVO() : count(0), sum(0), min(0), max(0), in(0), out(0) {}
    PacketInfoVO(std::uint64_t ms, std::uint64_t inBytes, std::uint64_t outBytes)
        : count(1), sum(ms), min(ms), max(ms), in(inBytes), out(outBytes) {}
};

using PacketStats = std::map<PACKET_TYPES, PacketInfoVO>;

// One tab-indented report line; empty for a type without requests.
std::string formatStatsLine(PACKET_TYPES type, const PacketInfoVO& info);
// The whole report text, without its level tag.
std::string formatReport(const PacketStats& stats);

// Counts, timings and sizes per packet type, logged and cleared every report period.
class StatsCollector {
public:
    explicit StatsCollector(std::chrono::milliseconds reportPeriod = std::chrono::seconds(300),
                            std::chrono::milliseconds stopWait = std::chrono::seconds(2));
    ~StatsCollector();
    StatsCollector(const StatsCollector&) = delete;
    StatsCollector& operator=(const StatsCollector&) = delete;

    void registerPacketProcessing(PACKET_TYPES type, std::uint64_t milliseconds, std::uint64_t inBytes,
                                  std::uint64_t outBytes);

    // Interrupts the reporting thread and waits for it at most the stop wait; runs once.
    void stop();

    PacketStats snapshot() const;
    // Report periods ended so far, with or without a report.
    std::uint64_t periodsEnded() const;

private:
    // Shared with the reporting thread, which may outlive the stop wait.
    struct State {
        boost::mutex mutex;
        PacketStats stats;
        std::uint64_t periods = 0;
    };

    static void workerFunc(boost::shared_ptr<State> state, std::chrono::milliseconds period);
    static void logStats(State& state);

    boost::shared_ptr<State> m_state;
    std::chrono::milliseconds m_stopWait;
    boost::thread m_thread;
    bool m_stopped = false;
};

}  // namespace Statistics
