// A client that quotes faster than the service can revalue: the service's memory stays bounded
// and, once the storm stops, the results of the last quotes arrive within seconds.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/QuoteStorm.h"

namespace {

constexpr auto kStorm = std::chrono::seconds(8);
// Each option's last quote waits behind at most the queues' bound and the push period: well
// under a second here, some ten times that under the thread sanitizer. A bounded storm peaks at
// a few tens of MiB; posts queued for every quote grow by some 20 MiB per second of storm. The
// sanitizers' own memory (shadow, quarantine) would hide either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kDrainLimit = std::chrono::seconds(40);
constexpr long kPeakRssLimitKb = 2048L * 1024L;
#else
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr long kPeakRssLimitKb = 120L * 1024L;
#endif

}  // namespace

TEST(QuoteStorm, MemoryStaysBoundedAndTheLastQuotesAreValuedWithinSeconds) {
    e2e::ServiceProcess svc;
    const e2e::Market market = e2e::stormMarket();
    std::string failure;
    const auto client = e2e::startMarket(svc, market, failure);
    ASSERT_TRUE(client) << failure;
    e2e::MarkedPushes pushes(*client, market.options.size(), 100.0f, 0.005f);

    const e2e::StormFigures f = e2e::runStorm(svc, *client, market, pushes, kStorm, kDrainLimit * 2);
    std::printf("storm: %ld packets of %zu quotes in %.1f s; last quotes valued %.2f s after; rss %ld -> peak %ld KiB\n",
                f.packets, market.options.size(), f.stormSeconds, f.drainSeconds, f.startRssKb, f.peakRssKb);
    ASSERT_GT(f.packets, 10);
    ASSERT_GE(f.drainSeconds, 0.0) << "the last quotes were never valued everywhere";
    EXPECT_LT(f.drainSeconds, std::chrono::duration<double>(kDrainLimit).count());
    EXPECT_LT(f.peakRssKb, kPeakRssLimitKb);
    // Overloaded, the library says so.
    EXPECT_NE(svc.output().find("processing queues at their bound: "), std::string::npos);
}
