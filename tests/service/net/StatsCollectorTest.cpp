/*
 * Checks how packet timings and sizes become a report, and how the collector's background thread
 * ends periods and shuts down. The first test formats a snapshot directly, and its one-hour period
 * keeps the thread from reporting the figures first. The other two use millisecond periods and
 * judge the outcome from captured log text, polling because the thread logs in its own time. Their
 * capture is declared outside the collector's block, so it also records what is logged during and
 * after destruction.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/Logging.h"
#include "service/net/StatsCollector.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Polling.h"
#include "tests/service/NetTestSupport.h"

using Statistics::PacketStats;
using Statistics::StatsCollector;

// Averages drop the fraction: (1 + 2 + 2) / 3 prints as 1ms, while (5 + 1 + 9) / 3 is exactly 5ms.
// OPTION_CALCULATOR is registered first but printed second, so arrival order plays no part.
TEST(StatsCollector, ReportTextOrderedByTypeWithIntegerAverages) {
    StatsCollector stats(std::chrono::hours(1));
    for (unsigned ms : {5u, 1u, 9u}) stats.registerPacketProcessing(OPTION_CALCULATOR, ms, 100, 200);
    for (unsigned ms : {1u, 2u, 2u}) stats.registerPacketProcessing(CALC_RISK_CHART_DATA, ms, 10, 0);
    stats.registerPacketProcessing(static_cast<PACKET_TYPES>(5000), 3, 28, 0);
    EXPECT_EQ(Statistics::formatReport(stats.snapshot()),
              "statistics for last 5 min:"
              "\n\t\t\tCALC_RISK_CHART_DATA, count: 3, min: 1ms, avg:1ms, max:2ms, in: 30, out: 0"
              "\n\t\t\tOPTION_CALCULATOR, count: 3, min: 1ms, avg:5ms, max:9ms, in: 300, out: 600"
              "\n\t\t\tUNKNOWN, count: 1, min: 3ms, avg:3ms, max:3ms, in: 28, out: 0");
}

TEST(StatsCollector, ReportsEachPeriodOnlyWhatItSawThenStopsPromptly) {
    Logging::Capture capture;
    {
        StatsCollector stats(std::chrono::milliseconds(50));
        // Counts from the moment of the call. The first period to end may already have been
        // running, so waiting for two guarantees that one whole period passed.
        const auto periodsPass = [&stats](std::uint64_t n) {
            const std::uint64_t from = stats.periodsEnded();
            return testaid::eventually([&] { return stats.periodsEnded() >= from + n; });
        };
        ASSERT_TRUE(periodsPass(2));  // empty periods
        EXPECT_FALSE(capture.contains("statistics for last"));
        stats.registerPacketProcessing(RESET_DATA, 0, 28, 0);
        ASSERT_TRUE(testaid::eventually([&] { return capture.contains("RESET_DATA, count: 1"); }));
        EXPECT_TRUE(stats.snapshot().empty()) << "a report starts a new period";
        capture.clear();
        ASSERT_TRUE(periodsPass(2));
        EXPECT_FALSE(capture.contains("statistics for last"));
    }
    const auto log = capture.text();
    const auto start = log.find("\n[info]Start destroying StatsCollector");
    const auto done = log.find("\n[info]Finish destroying StatsCollector, success");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(start, done);
    EXPECT_TRUE(capture.contains("\n[warning]stats collector interrupted"));
}

TEST(StatsCollector, CollectorOutlivedByItsThreadStaysSafe) {
    // A zero wait times out at once; the thread still finds its state valid afterwards.
    Logging::Capture capture;
    {
        StatsCollector stats(std::chrono::milliseconds(1), std::chrono::milliseconds(0));
        stats.registerPacketProcessing(RESET_DATA, 1, 1, 1);
    }
    // Polled because the destructor may return before the thread writes its last line.
    EXPECT_TRUE(testaid::eventually([&] { return capture.contains("stats thread finished"); }));
}
