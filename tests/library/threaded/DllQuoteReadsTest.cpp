// Quotes read whole while they change: readers on other threads and inside the result callback see
// one quote's bid and ask together, never the bid of one quote with the ask of another, and each
// result comes with the inputs of its own valuation.
#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

// Two quotes that every mix of gives away: mids 2.0625 and 4.375; (2.0 + 4.75) / 2 = 3.375 and
// (4.0 + 2.125) / 2 = 3.0625. All exact in single and double precision.
constexpr float kBids[2] = {2.0f, 4.0f};
constexpr float kAsks[2] = {2.125f, 4.75f};
double MidOf(int quote) { return (double(kBids[quote]) + double(kAsks[quote])) / 2.0; }
bool IsOneQuotesMid(double mid) { return mid == MidOf(0) || mid == MidOf(1); }

// What readers saw that no quote shows; the first one is kept for the report.
class Findings {
public:
    void Check(bool good, double seen) {
        m_reads.fetch_add(1);
        if (!good && m_count.fetch_add(1) == 0) m_first.store(seen);
    }
    long count() const { return m_count.load(); }
    long reads() const { return m_reads.load(); }
    double first() const { return m_first.load(); }

private:
    std::atomic<long> m_count{0}, m_reads{0};
    std::atomic<double> m_first{0.0};
};

Exports* g_dll = nullptr;
// Set by the test while earlier quotes may still be delivered on the processing threads.
std::atomic<long long> g_quotedId{-1};
Findings* g_inCallback = nullptr;
std::atomic<long> g_results{0};

double CurrentMid(Exports& dll, long long foreignId) {
    float strike = 0.0f;
    double expiry = 0.0, volatility = 0.0, dividendAmount = 0.0, dividendTime = 0.0, rate = 0.0, carry = 0.0;
    double mid = -1.0;
    bool isPut = false;
    int model = 0;
    dll.GetOptionInputs(foreignId, strike, expiry, volatility, isPut, dividendAmount, dividendTime, rate, carry,
                        model, mid);
    return mid;
}

// The result callback reads the quoted option's mid as another reader would.
void ReadMidInResult(const MqnFullCalcMessage*, int kind, int, long long foreignId) {
    if (kind != 12 || foreignId != g_quotedId) return;
    const double mid = CurrentMid(*g_dll, g_quotedId);
    g_inCallback->Check(IsOneQuotesMid(mid), mid);
    g_results.fetch_add(1);
}

// The library on four threads with only the given result callback, and one market registered,
// its underlying quoted.
class QuoteReads : public CalcsDllTest {
protected:
    void Start(MqnResultCallback result, SmallMarket& m) {
        g_dll = &dll;
        MqnInitSettings s{};
        s.result = result;
        s.threads = 4;
        s.startDate = SmallMarket::kToday;
        s.tradingDayWeight = s.weekendDayWeight = s.holidayWeight = s.halfDayWeight = 1.0;
        Initialize(&s);
        m.SetDateAndCurve();
        m.RegisterAll();
        m.QuoteUnderlying(100.0f, 100.1f);
    }
    SmallMarket market{dll};
    SmallMarket index{dll, "^SPX", {{2025, 3, 21}}, {100}, 1000, "SPX"};  // European options
};

TEST_F(QuoteReads, EveryMidReadOnOtherThreadsAndInTheResultCallbackIsOneQuotes) {
    Findings inCallback, onThreads;
    g_inCallback = &inCallback;
    Start(&ReadMidInResult, market);
    const ListedOption& call = market.options[4];  // March 100 call
    g_quotedId = call.foreignId;
    market.QuoteOption(call, kBids[0], kAsks[0]);

    std::atomic<bool> quoting{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (quoting.load()) {
                const double mid = CurrentMid(dll, call.foreignId);
                onThreads.Check(IsOneQuotesMid(mid), mid);
            }
        });
    constexpr int kQuotes = 200000;
    for (int i = 0; i < kQuotes; ++i) market.QuoteOption(call, kBids[i % 2], kAsks[i % 2]);
    quoting.store(false);
    for (std::thread& reader : readers) reader.join();
    // The revaluations still queued end before the findings are looked at.
    dll.DeInitalizeDll();

    EXPECT_EQ(onThreads.count(), 0) << "a mid of " << onThreads.first() << " in " << onThreads.reads() << " reads";
    EXPECT_EQ(inCallback.count(), 0) << "a mid of " << inCallback.first() << " in " << inCallback.reads() << " reads";
    EXPECT_GT(onThreads.reads(), 0);
    EXPECT_GT(g_results.load(), 0);
    std::printf("%ld reads on other threads, %ld in %ld results\n", onThreads.reads(), inCallback.reads(),
                g_results.load());
}

// What the result callback saw of one result: its message's mid IV and the inputs it read.
struct Delivered {
    double midIV, inputsMidIV, S;
};
std::mutex g_deliveredMutex;
std::vector<Delivered> g_delivered;

// As the service's callback: the inputs read inside it, after a pause that leaves the option's
// next quote time to be revalued meanwhile.
void ReadInputsInResult(const MqnFullCalcMessage* message, int kind, int index, long long foreignId) {
    if (kind != 12 || foreignId != g_quotedId) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    CalcInputs in;
    RequestInputs(*g_dll, index, in);
    std::lock_guard<std::mutex> lock(g_deliveredMutex);
    g_delivered.push_back({message->midIV, in.midIV, in.S});
}

std::vector<Delivered> DeliveredSoFar() {
    std::lock_guard<std::mutex> lock(g_deliveredMutex);
    return g_delivered;
}

// An index call, European, whose price is implied by its own quote and its put's: each result's
// inputs are those of its own valuation, and its price and mid IV come from one of the two quotes.
TEST_F(QuoteReads, EachResultsInputsAreItsOwnValuationsAndOfOneQuote) {
    Start(&ReadInputsInResult, index);
    const ListedOption& call = index.options[0];
    const ListedOption& put = index.options[1];
    float putBid, putAsk;
    index.FairQuote(put, putBid, putAsk);
    index.QuoteOption(put, putBid, putAsk);
    g_quotedId = call.foreignId;

    // Each quote alone first: the price and the mid IV it gives.
    const auto delivered = [](std::size_t n) {
        return testaid::eventually([n] { return DeliveredSoFar().size() >= n; }, std::chrono::seconds(30));
    };
    std::pair<double, double> byQuote[2];
    for (int q = 0; q < 2; ++q) {
        index.QuoteOption(call, kBids[q], kAsks[q]);
        ASSERT_TRUE(delivered(static_cast<std::size_t>(q) + 1));
        const Delivered d = DeliveredSoFar().back();
        byQuote[q] = {d.S, d.midIV};
    }
    ASSERT_NE(byQuote[0].first, byQuote[1].first);
    ASSERT_NE(byQuote[0].second, byQuote[1].second);

    // Below the queues' bound, one result each; paced a little, so that the quote still changes
    // while the results are delivered.
    constexpr int kQuotes = 2000;
    for (int i = 0; i < kQuotes; ++i) {
        index.QuoteOption(call, kBids[i % 2], kAsks[i % 2]);
        const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < next) std::this_thread::yield();
    }
    ASSERT_TRUE(delivered(2 + kQuotes));

    // The solver starts from the previous mid IV: the same quote solves to the last few digits.
    const auto isQuotes = [&](const Delivered& d, int q) {
        return d.S == byQuote[q].first && std::fabs(d.midIV - byQuote[q].second) < 1e-9;
    };
    long otherValuation = 0, mixed = 0;
    for (const Delivered& d : DeliveredSoFar()) {
        otherValuation += d.inputsMidIV != d.midIV;
        mixed += !isQuotes(d, 0) && !isQuotes(d, 1);
    }
    EXPECT_EQ(otherValuation, 0) << "results with the inputs of another valuation";
    EXPECT_EQ(mixed, 0) << "results whose price and mid IV are not one quote's";
}

}  // namespace
