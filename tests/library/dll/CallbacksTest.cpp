// The caller's callbacks as the real library calls them: when, with what, how their counts are
// read, and what an exception thrown from one of them does to the export that called it.
#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

bool SameDate(const MqnSimpleDate& a, const MqnSimpleDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

MqnDividendData Dividend(double amount, MqnSimpleDate exDate, int kind = 0) {
    MqnDividendData d{};
    d.amount = amount;
    d.kind = kind;
    d.date = exDate;
    return d;
}

// The inputs of the option's valuation after one quote, read inside the result callback.
CalcInputs ValueOnce(Exports& dll, Recorder& rec, SmallMarket& market, const ListedOption& o) {
    const std::size_t before = rec.kindCount(12);
    rec.setOnResult([&dll](Result& r) {
        if (r.kind == 12) r.inputsIndex = RequestInputs(dll, r.index, r.inputs);
    });
    float bid, ask;
    market.FairQuote(o, bid, ask);
    market.QuoteOption(o, bid, ask);
    EXPECT_TRUE(rec.waitForKind(12, before + 1));
    const std::vector<Result> results = rec.resultsCopy();
    for (auto r = results.rbegin(); r != results.rend(); ++r)
        if (r->kind == 12 && r->foreignId == o.foreignId) return r->inputs;
    ADD_FAILURE() << "no result for " << o.foreignId;
    return CalcInputs{};
}

TEST_F(CalcsDllTest, DividendsAreAskedForEachNewGroupAndReloadedOnRefresh) {
    rec.globalCurve = FlatCurve(2025, 1, 36, SmallMarket::kRate, 0.0);
    // One dividend inside the first expiry: calls of that group price by Roll-Geske-Whaley.
    rec.dividends = {Dividend(0.75, {2025, 3, 14})};
    rec.dividendCount = 1;
    MqnInitSettings settings = ServiceLikeSettings(1, SmallMarket::kToday);
    Initialize(&settings);
    SmallMarket market(dll);
    market.SetDateAndCurve();
    market.RegisterAll();

    std::vector<DividendCall> calls;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        calls = rec.dividendCalls;
    }
    ASSERT_EQ(calls.size(), 2u);  // one per new group, not one per option
    const MqnSimpleDate expiries[] = {{2025, 3, 21}, {2025, 5, 16}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].symbol, "ABC");
        EXPECT_TRUE(SameDate(calls[i].from, SmallMarket::kToday));
        EXPECT_TRUE(SameDate(calls[i].to, expiries[i]));
        EXPECT_EQ(calls[i].capacity, 100);
        EXPECT_TRUE(calls[i].zeroed);
    }

    market.QuoteUnderlying(100.0f, 100.1f);
    const ListedOption& call = market.options[4];  // March 100 call
    const CalcInputs in = ValueOnce(dll, rec, market, call);
    EXPECT_EQ(int(in.model), 3);
    EXPECT_EQ(in.divAmount, 0.75);
    EXPECT_GT(in.divTime, 0.0);

    // A refresh asks again for every group; an unknown symbol asks nothing.
    dll.RefreshDividends("ABC");
    dll.RefreshDividends("NOSUCH");
    dll.RefreshDividends(nullptr);
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        calls = rec.dividendCalls;
    }
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(SameDate(calls[2].to, expiries[0]));
    EXPECT_TRUE(SameDate(calls[3].to, expiries[1]));
}

TEST_F(CalcsDllTest, DividendCountsAreReadWithinTheCapacity) {
    rec.globalCurve = FlatCurve(2025, 1, 36, SmallMarket::kRate, 0.0);
    // 100 small dividends written, 150 claimed: the library reads 100 and no more.
    for (int i = 0; i < 100; ++i) rec.dividends.push_back(Dividend(0.01, {2025, 3, 10}));
    rec.dividendCount = 150;
    MqnInitSettings settings = ServiceLikeSettings(1, SmallMarket::kToday);
    Initialize(&settings);
    SmallMarket first(dll, "ABC", {{2025, 3, 21}}, {100});
    first.SetDateAndCurve();
    first.RegisterAll();
    first.QuoteUnderlying(100.0f, 100.1f);
    CalcInputs in = ValueOnce(dll, rec, first, first.options[0]);
    EXPECT_EQ(in.divAmount, 0.01);
    EXPECT_EQ(int(in.model), 2);  // a hundred dividends are not one

    // A negative count is none.
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        rec.dividendCount = -3;
    }
    SmallMarket second(dll, "DEF", {{2025, 3, 21}}, {100}, 2000);
    second.RegisterAll();
    second.QuoteUnderlying(100.0f, 100.1f);
    in = ValueOnce(dll, rec, second, second.options[0]);
    EXPECT_EQ(in.divAmount, 0.0);
    EXPECT_EQ(in.divTime, 0.0);
}

TEST_F(CalcsDllTest, YieldCurvesAreAskedAtInitialisationAndForEachNewUnderlying) {
    rec.globalCurve = FlatCurve(2025, 1, 120, 0.06, 0.0);
    rec.symbolCurve = FlatCurve(2025, 1, 120, 0.07, 0.0);
    rec.yieldCounts = {{"", 150}, {"ABC", 150}, {"NEG", -5}};  // read as 120, 120 and none
    MqnInitSettings settings = ServiceLikeSettings(1, SmallMarket::kToday);
    Initialize(&settings);

    std::vector<YieldCurveCall> calls;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        calls = rec.yieldCalls;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].hasSymbol);
    EXPECT_TRUE(SameDate(calls[0].date, SmallMarket::kToday));
    EXPECT_EQ(calls[0].capacity, 120);
    EXPECT_TRUE(calls[0].zeroed);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

    dll.SetGlobalDate(SmallMarket::kToday.year, SmallMarket::kToday.month, SmallMarket::kToday.day);
    SmallMarket abc(dll, "ABC", {{2025, 3, 21}}, {100});
    SmallMarket neg(dll, "NEG", {{2025, 3, 21}}, {100}, 2000);
    abc.RegisterAll();
    abc.RegisterAll();  // known ids: no new underlying, no call
    neg.RegisterAll();
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        calls = rec.yieldCalls;
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].symbol, "ABC");
    EXPECT_EQ(calls[2].symbol, "NEG");
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(calls[i].hasSymbol);
        EXPECT_TRUE(SameDate(calls[i].date, MqnSimpleDate{0, 0, 0}));
        EXPECT_EQ(calls[i].capacity, 120);
        EXPECT_TRUE(calls[i].zeroed);
    }

    abc.QuoteUnderlying(100.0f, 100.1f);
    neg.QuoteUnderlying(100.0f, 100.1f);
    EXPECT_DOUBLE_EQ(ValueOnce(dll, rec, abc, abc.options[0]).r, 0.07);  // its own curve
    EXPECT_DOUBLE_EQ(ValueOnce(dll, rec, neg, neg.options[0]).r, 0.06);  // the global one
}

// Root-to-underlying answers of the scenario: a symbol, or an exception.
enum class RootAnswer { Symbol, StdException, OtherException };
RootAnswer g_rootAnswer = RootAnswer::Symbol;

bool RootToUnderlying(const char* root, unsigned rootLength, char* out, unsigned outCapacity) {
    if (g_rootAnswer == RootAnswer::StdException) throw std::runtime_error("no mapping for this root");
    if (g_rootAnswer == RootAnswer::OtherException) throw 42;
    // Fills the whole buffer without a terminator: the library must end it itself.
    EXPECT_EQ(rootLength, 5u);
    EXPECT_EQ(outCapacity, 15u);
    EXPECT_EQ(std::string(root, strnlen(root, rootLength)), "ZZ");
    std::memset(out, 'Q', 16);
    return true;
}

TEST_F(CalcsDllTest, AnExceptionFromACallbackIsLoggedAndTheExportReturnsItsErrorValue) {
    StdoutCapture out;
    rec.globalCurve = FlatCurve(2025, 1, 36, SmallMarket::kRate, 0.0);
    MqnInitSettings settings = ServiceLikeSettings(1, SmallMarket::kToday);
    settings.rootToUnderlying = &RootToUnderlying;
    Initialize(&settings);
    dll.SetGlobalDate(2025, 3, 3);

    const MQNOptionIdentifier id = OptionId("ZZ", 2025, 3, 21, false, 100);
    g_rootAnswer = RootAnswer::StdException;
    EXPECT_EQ(dll.RegisterOption(id, 1, 0), -1);
    EXPECT_TRUE(out.contains("\n[error]no mapping for this root"));
    g_rootAnswer = RootAnswer::OtherException;
    EXPECT_EQ(dll.RegisterOption(id, 2, 0), -1);
    EXPECT_TRUE(out.contains("\n[fatal]"));
    g_rootAnswer = RootAnswer::Symbol;
    const int index = dll.RegisterOption(id, 3, 0);
    EXPECT_GE(index, 0);
    MqnOptionsByExpiry byExpiry;
    EXPECT_TRUE(dll.GetOptionsIdGroupedByExpiry("QQQQQQQQQQQQQQQ", byExpiry));  // 15 characters
    ASSERT_EQ(byExpiry.size(), 1u);
    EXPECT_EQ(byExpiry.begin()->second, std::vector<long long>{3});

    // A throwing user-IV callback ends that message's handling, with its record lock released:
    // the next quote of the same option is revalued.
    rec.onUserIV = [](long long fid) {
        if (fid == 3) throw std::runtime_error("user volatility unavailable");
    };
    const MqnShortMessage underlying = UnderlyingMessage(kMqnKindQuote, "QQQQQQQQQQQQQQQ", 0, 100.0f, 100.1f,
                                                         SmallMarket::Now());
    dll.ProcessMessage(&underlying, -1, 9);
    const MqnShortMessage quote = OptionMessage(kMqnKindQuote, 3.0f, 3.2f, SmallMarket::Now());
    dll.ProcessMessage(&quote, -1, 3);
    EXPECT_TRUE(out.contains("\n[error]user volatility unavailable"));
    rec.onUserIV = nullptr;
    dll.ProcessMessage(&quote, -1, 3);
    ASSERT_TRUE(rec.waitForKind(12, 1));
    EXPECT_EQ(rec.kindCount(12), 1u);
}

}  // namespace
