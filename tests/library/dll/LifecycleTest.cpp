// Initialisation and shut-down of the real library: processing threads started and stopped,
// default settings, messages while shutting down.
#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;
using namespace std::chrono_literals;

TEST_F(CalcsDllTest, NullSettingsStartTwoThreadsWithoutCallbacksAndAZeroDate) {
    StdoutCapture out;
    const int before = BaselineThreadCount();
    Initialize(nullptr);
    EXPECT_EQ(ProcessThreadCount(), before + 2);

    // No date was given: a revaluation stops at its date check, on a processing thread, and
    // with no callback set nothing is delivered.
    SmallMarket market(dll);
    market.RegisterAll();
    market.QuoteUnderlying(100.0f, 100.1f);
    const ListedOption& call = market.options.front();
    ASSERT_GE(call.index, 0);
    market.QuoteOption(call, 4.0f, 4.2f);
    EXPECT_TRUE(out.waitFor("!VALID_DATE(m_pData->m_expiry) for option " + std::to_string(call.foreignId) +
                            ", skip IV calculations"));
    EXPECT_EQ(rec.resultCount(), 0u);
}

TEST_F(CalcsDllTest, ThreadCountsAreCappedAtSixteenAndTerminationReportsTheLastSlot) {
    const int before = BaselineThreadCount();
    MqnInitSettings settings = ServiceLikeSettings(40);
    Initialize(&settings);
    EXPECT_EQ(ProcessThreadCount(), before + 16);
    // The sixteenth slot's thread ended within its deadline.
    EXPECT_TRUE(dll.TerminateThreads());
    EXPECT_TRUE(testaid::eventually([&] { return ProcessThreadCount() == before; }, 20s, 2ms));
}

TEST_F(CalcsDllTest, TerminatingFourRunningThreadsStopsThemAndReturnsFalse) {
    const int before = BaselineThreadCount();
    MqnInitSettings settings = ServiceLikeSettings(4);
    Initialize(&settings);
    EXPECT_EQ(ProcessThreadCount(), before + 4);
    EXPECT_FALSE(dll.TerminateThreads());  // the sixteenth slot has no thread
    EXPECT_TRUE(testaid::eventually([&] { return ProcessThreadCount() == before; }, 20s, 2ms));
    // A stopped queue is made usable again, but no thread is started.
    dll.PurgeProcessingQueues();
    EXPECT_EQ(ProcessThreadCount(), before);
}

TEST_F(CalcsDllTest, WithoutThreadsQuotesAreStoredAndOnlyTheDeliveryRevalues) {
    const int before = BaselineThreadCount();
    MqnInitSettings settings = ServiceLikeSettings(0);
    Initialize(&settings);
    EXPECT_EQ(ProcessThreadCount(), before);

    SmallMarket market(dll);
    market.SetDateAndCurve();
    market.RegisterAll();
    market.QuoteUnderlying(100.0f, 100.1f);
    market.QuoteAllFairly();

    // The quote is kept: the option's inputs show its mid price.
    const ListedOption& call = market.options.front();
    float bid, ask;
    market.FairQuote(call, bid, ask);
    float strike = 0;
    double expiry = 0, vol = 0, divAmount = 0, divTime = 0, rate = 0, carry = 0, mid = 0;
    bool isPut = true;
    int model = -1;
    dll.GetOptionInputs(call.foreignId, strike, expiry, vol, isPut, divAmount, divTime, rate, carry, model, mid);
    EXPECT_DOUBLE_EQ(mid, (double(bid) + double(ask)) / 2.0);
    EXPECT_EQ(strike, 90.0f);
    EXPECT_EQ(vol, 0.0);  // never revalued

    // Nothing was revalued by the posts; the delivery revalues every option of its root at once,
    // on this thread.
    EXPECT_EQ(rec.resultCount(), 0u);
    const std::vector<MqnOptionDeliveryItem> none;
    dll.SetOptionDelivery(market.symbol().c_str(), "ABC", 0.0, none);
    const std::vector<Result> results = rec.resultsCopy();
    ASSERT_EQ(results.size(), market.options.size());
    for (const Result& r : results) {
        EXPECT_EQ(r.kind, 12);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        ASSERT_NE(market.ByForeignId(r.foreignId), nullptr);
        EXPECT_EQ(market.ByForeignId(r.foreignId)->index, r.index);
    }
}

TEST_F(CalcsDllTest, DeInitialisationIgnoresMessagesAndForgetsEveryRecord) {
    StdoutCapture out;
    MqnInitSettings settings = ServiceLikeSettings(2);
    Initialize(&settings);
    SmallMarket market(dll);
    market.SetDateAndCurve();
    market.RegisterAll();
    market.QuoteUnderlying(100.0f, 100.1f);

    dll.DeInitalizeDll();
    // Every record is gone, and messages are ignored while shut down: no underlying is created.
    const MqnShortMessage quote = UnderlyingMessage(kMqnKindQuote, "XYZ", 0.0f, 20.0f, 20.1f, SmallMarket::Now());
    dll.ProcessMessage(&quote, -1, 7);
    double bid = -1, ask = -1, last = -1;
    dll.GetUnderlyingData("XYZ", bid, ask, last);
    EXPECT_EQ(bid, 0.0);
    EXPECT_EQ(ask, 0.0);
    dll.GetUnderlyingData("ABC", bid, ask, last);
    EXPECT_EQ(bid, 0.0);
    MqnCalcInputs inputs{};
    EXPECT_EQ(dll.RequestOptionCalcInputs(0, inputs), -1);
    EXPECT_EQ(dll.CalcWeightedTimeToExpiration(market.options.front().foreignId, 1.74e9), 0.0);
    EXPECT_FALSE(out.contains("\n[error]"));
    EXPECT_FALSE(out.contains("\n[fatal]"));

    // Initialised again, the library takes messages and revalues as before.
    Initialize(&settings);
    market.SetDateAndCurve();
    market.RegisterAll();
    EXPECT_EQ(market.options.front().index, 0);
    market.QuoteUnderlying(100.0f, 100.1f);
    market.QuoteAllFairly();
    EXPECT_TRUE(rec.waitForKind(12, market.options.size()));
}

}  // namespace
