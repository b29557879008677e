// The library used as the service uses it: one control thread streaming quotes while four
// processing threads revalue and deliver, and another thread calling the stateless and the
// reading exports meanwhile. Meant for the thread sanitizer; in a normal build it checks that
// every quote is revalued once and nothing is logged as an error.
#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

TEST_F(MarketScenario, StreamingWhileAnotherThreadReadsAndPrices) {
    StdoutCapture out;
    rec.setOnResult([this](Result& r) {
        if (r.kind == 12) r.inputsIndex = RequestInputs(dll, r.index, r.inputs);
    });
    Start(4);

    std::atomic<bool> streaming{true};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        const std::vector<double> amounts{0.5}, times{0.1};
        while (streaming.load()) {
            for (const ListedOption& o : market.options) {
                MqnCalcInputs in{};
                dll.RequestOptionCalcInputs(o.index, in);
                float strike;
                double expiry, vol, divAmount, divTime, rate, carry, mid;
                bool isPut;
                int model;
                dll.GetOptionInputs(o.foreignId, strike, expiry, vol, isPut, divAmount, divTime, rate, carry, model,
                                    mid);
                dll.CalcWeightedTimeToExpiration(o.foreignId, 1.7411e9);
                dll.CalcCalendarTimeToExpiration(o.foreignId, 1.7411e9);
            }
            double bid, ask, last;
            dll.GetUnderlyingData("ABC", bid, ask, last);
            MqnOptionsByExpiry byExpiry;
            dll.GetOptionsIdGroupedByExpiry("ABC", byExpiry);
            const double value = dll.CalcTheoPrice(3, false, 0, 'c', 100.0, 95.0, 0.3, 0.05, 0.05, 0.25, amounts, times);
            double vega, theta, rho, delta, gamma, iv;
            dll.CalcGreeks('a', 0, 'c', 100.0, 0.05, 0.05, 0.3, 0.25, 95.0, 3, amounts, times, vega, theta, rho,
                           delta, gamma);
            dll.GlobalCalcIV(iv, 'c', amounts, times, 100.0, 95.0, 0.3, 0.05, 0.05, value, 3, 0.3, 100, false);
            ++reads;
        }
    });

    // The control thread: underlying moves and option quotes, interleaved.
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        const float shift = 0.02f * static_cast<float>(round % 5);
        market.QuoteUnderlying(100.0f + shift, 100.1f + shift, SmallMarket::Now() + round);
        market.QuoteAllFairly(SmallMarket::Now() + round);
    }
    const std::size_t quotes = kRounds * market.options.size();
    const bool all = rec.waitForKind(12, quotes, std::chrono::seconds(120));
    streaming.store(false);
    reader.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(rec.kindCount(12), quotes);
    EXPECT_GT(reads.load(), 0);
    for (const Result& r : rec.resultsCopy())
        if (r.kind == 12) {
            EXPECT_EQ(r.inputsIndex, r.index);
        }
    EXPECT_FALSE(out.contains("\n[error]"));
    EXPECT_FALSE(out.contains("\n[fatal]"));
}

}  // namespace
