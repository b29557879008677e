// A client that quotes faster than the service can revalue: the service's memory stays bounded
// and, once the storm stops, the results of the last quotes arrive within seconds; also when the
// client sends one ready-made packet again and again, faster than the service reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/e2e/QuoteStorm.h"

namespace {

struct StormLimits {
    std::chrono::seconds drain;  // from the last packet sent to the push of its quotes everywhere
    long peakRssKb;
};

constexpr auto kStorm = std::chrono::seconds(8);
// The ready-made packet's storm outruns the worker within its first second.
constexpr auto kReadyMadeStorm = std::chrono::seconds(5);
// Each option's last quote waits behind at most the queues' bound and the push period: well
// under a second here, some ten times that under the thread sanitizer. A bounded storm peaks at
// a few tens of MiB; posts queued for every quote grow by some 20 MiB per second of storm. The
// ready-made packet's last one also waits behind what the session and the socket buffers hold
// (some 10 MB, well under a second of the worker's); holding 64 MiB of packets, as the session
// once did, took seconds and showed in the peak (above 80 MiB). The sanitizers' own memory
// (shadow, quarantine) would hide either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr StormLimits kStormLimits{std::chrono::seconds(40), 2048L * 1024L};
constexpr StormLimits kReadyMadeLimits{std::chrono::seconds(40), 2048L * 1024L};
#else
constexpr StormLimits kStormLimits{std::chrono::seconds(5), 120L * 1024L};
constexpr StormLimits kReadyMadeLimits{std::chrono::seconds(2), 60L * 1024L};
#endif

void expectWithin(const char* storm, const e2e::StormFigures& f, const e2e::Market& market, StormLimits limits) {
    std::printf("%s: %ld packets of %zu quotes in %.1f s; last quotes valued %.2f s after; rss %ld -> peak %ld KiB\n",
                storm, f.packets, market.options.size(), f.stormSeconds, f.drainSeconds, f.startRssKb, f.peakRssKb);
    ASSERT_GT(f.packets, 10);
    ASSERT_GE(f.drainSeconds, 0.0) << "the last quotes were never valued everywhere";
    EXPECT_LT(f.drainSeconds, std::chrono::duration<double>(limits.drain).count());
    EXPECT_LT(f.peakRssKb, limits.peakRssKb);
}

// The service, a client of it once the market's settings and tree are sent, and the reader of
// the pushes.
class QuoteStorm : public ::testing::Test {
protected:
    void startMarket(const e2e::Market& m, e2e::MarkedPushes::MarkOf markOf = {}) {
        market.reset(new e2e::Market(m));
        std::string failure;
        client = e2e::startMarket(svc, *market, failure);
        ASSERT_TRUE(client) << failure;
        pushes.reset(new e2e::MarkedPushes(*client, market->options.size(), 100.0f, 0.005f, std::move(markOf)));
    }

    e2e::ServiceProcess svc;
    std::unique_ptr<e2e::Market> market;
    std::unique_ptr<nettest::Client> client;
    std::unique_ptr<e2e::MarkedPushes> pushes;
};

}  // namespace

TEST_F(QuoteStorm, MemoryStaysBoundedAndTheLastQuotesAreValuedWithinSeconds) {
    ASSERT_NO_FATAL_FAILURE(startMarket(e2e::stormMarket()));
    const e2e::StormFigures f = e2e::runStorm(svc, *client, *market, *pushes, kStorm, kStormLimits.drain * 2);
    expectWithin("storm", f, *market, kStormLimits);
    // Overloaded, the library says so.
    EXPECT_NE(svc.output().find("processing queues at their bound: "), std::string::npos);
}

TEST_F(QuoteStorm, AReadyMadePacketSentInALoopHasItsLastQuotesPushedSoonAfterTheLastPacket) {
    ASSERT_NO_FATAL_FAILURE(startMarket(e2e::indexMarket(), e2e::readyMadeMark));
    const e2e::StormFigures f =
        e2e::runReadyMadeStorm(svc, *client, *market, *pushes, kReadyMadeStorm, kReadyMadeLimits.drain * 4);
    expectWithin("ready-made storm", f, *market, kReadyMadeLimits);
}
