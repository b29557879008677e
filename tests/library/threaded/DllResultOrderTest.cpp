// Results of one option arrive in the order of its quotes, although successive quotes are
// revalued on different processing threads and each callback runs after the record lock.
#include <random>

#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

// Callbacks that take a little while, at random, so that a later result would overtake an
// earlier one if nothing kept their order.
void Jitter(Result&) {
    thread_local std::minstd_rand random(std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
}

// Quotes rising by a cent each. A revaluation prices the option's quote as it is when it runs,
// and the revaluations of one option run one after the other, so the mid IVs of its results
// never fall, in the order they are delivered. At most a dozen quotes are ahead of their
// results, so that successive results differ.
void StreamRisingQuotes(Recorder& rec, SmallMarket& market, const ListedOption& o, int count) {
    for (int i = 0; i < count; ++i) {
        const float bid = 4.00f + 0.01f * static_cast<float>(i);
        market.QuoteOption(o, bid, bid + 0.10f, SmallMarket::Now() + static_cast<std::uint32_t>(i));
        if (i % 8 == 7) rec.waitForKind(12, static_cast<std::size_t>(std::max(0, i - 12)));
    }
}

std::vector<Result> OptionResults(Recorder& rec, long long fid) {
    std::vector<Result> out;
    for (const Result& r : rec.resultsCopy())
        if (r.kind == 12 && r.foreignId == fid) out.push_back(r);
    return out;
}

TEST_F(MarketScenario, ResultsOfOneOptionArriveInTheOrderOfItsQuotes) {
    rec.setOnResult(&Jitter);
    Start(4);
    const ListedOption& call = market.options[4];  // March 100 call
    constexpr int kQuotes = 400;
    StreamRisingQuotes(rec, market, call, kQuotes);
    ASSERT_TRUE(rec.waitForKind(12, kQuotes));

    const std::vector<Result> results = OptionResults(rec, call.foreignId);
    ASSERT_EQ(results.size(), std::size_t(kQuotes));  // one result per quote
    std::set<std::thread::id> threads;
    std::size_t distinct = 0;
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_LE(results[i - 1].message.midIV, results[i].message.midIV) << "result " << i << " out of order";
        distinct += results[i - 1].message.midIV != results[i].message.midIV;
        threads.insert(results[i].thread);
    }
    EXPECT_GT(threads.size(), 1u);           // the quotes were spread over the threads
    EXPECT_GT(distinct, std::size_t(kQuotes / 8));  // and many results differ from their predecessor
    // The last result is the last quote's valuation.
    CalcInputs in;
    ASSERT_EQ(RequestInputs(dll, call.index, in), call.index);
    EXPECT_EQ(results.back().message.midIV, in.midIV);
    float strike;
    double expiry, vol, divAmount, divTime, rate, carry, mid = 0;
    bool isPut;
    int model;
    dll.GetOptionInputs(call.foreignId, strike, expiry, vol, isPut, divAmount, divTime, rate, carry, model, mid);
    const float lastBid = 4.00f + 0.01f * static_cast<float>(kQuotes - 1);
    EXPECT_DOUBLE_EQ(mid, (double(lastBid) + double(lastBid + 0.10f)) / 2.0);
    const std::vector<double> none;
    EXPECT_NEAR(dll.CalcTheoPrice(in.model, false, 0, 'c', in.S, in.X, in.T, in.r, in.b, in.midIV, none, none), mid,
                2e-3);
}

TEST_F(MarketScenario, AThrowingCallbackPassesTheTurnOn) {
    StdoutCapture out;
    std::atomic<int> calls{0};
    rec.setOnResult([&calls](Result& r) {
        Jitter(r);
        if (r.kind == 12 && ++calls == 10) throw std::runtime_error("receiver failed");
    });
    Start(4);
    const ListedOption& call = market.options[4];
    constexpr int kQuotes = 60;
    StreamRisingQuotes(rec, market, call, kQuotes);
    ASSERT_TRUE(rec.waitForKind(12, kQuotes - 1));
    EXPECT_TRUE(out.waitFor("exception: CProcessingThread::Run() receiver failed"));

    const std::vector<Result> results = OptionResults(rec, call.foreignId);
    ASSERT_EQ(results.size(), std::size_t(kQuotes - 1));  // all but the one that threw
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_LE(results[i - 1].message.midIV, results[i].message.midIV) << "result " << i << " out of order";
}

}  // namespace
