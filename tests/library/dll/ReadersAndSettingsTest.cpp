// The reading exports, the per-underlying settings, root mapping, deliverables and the clean-up,
// through the real library.
#include "CalcsLibrary/marketdata/DateTime.h"
#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

// The seconds value the library keys a group by: its expiry moment, fields read as UTC.
double ExpiryKey(int year, int month, int day, int hour, int minute = 0) {
    // The result serves as a map key and is compared with exact equality, so it must equal the
    // library's number to the last bit. A key that is slightly off would make byExpiry[march]
    // insert an empty entry instead of finding the group.
    DateTime moment(year, month, day, hour, minute, 0, 0);
    return moment.GetUnixTime();
}

// Every output of MarquonDllGetOptionInputs, filled with a sentinel first.
struct OptionInputs {
    // A bool has no spare value for a sentinel, so true stands in for one. A result of true may
    // therefore mean "put" or "not written", while false proves that the export wrote it.
    float strike = -7;
    double expiry = -7, volatility = -7;
    bool isPut = true;
    double dividendAmount = -7, dividendTime = -7, rate = -7, carry = -7;
    int model = -7;
    double mid = -7;
    void read(Exports& dll, long long fid) {
        dll.GetOptionInputs(fid, strike, expiry, volatility, isPut, dividendAmount, dividendTime, rate, carry, model,
                            mid);
    }
    // True only if all ten outputs kept their sentinels. The exact comparisons hold because -7 is
    // represented exactly in float and double.
    bool untouched() const {
        return strike == -7 && expiry == -7 && volatility == -7 && isPut && dividendAmount == -7 &&
               dividendTime == -7 && rate == -7 && carry == -7 && model == -7 && mid == -7;
    }
};

TEST_F(MarketScenario, OptionIdsComeGroupedByExpiryInStrikeOrderWithTheirPairs) {
    Start(0);
    // A put alone at 120, and at 80 a put registered before its call.
    ASSERT_GE(dll.RegisterOption(OptionId("ABC", 2025, 3, 21, true, 120), 5000, 0), 0);
    // The put gets the lower id, 5001, and the call 5002, so the expected order below can't come
    // from registration order or from sorting by id.
    ASSERT_GE(dll.RegisterOption(OptionId("ABC", 2025, 5, 16, true, 80), 5001, 0), 0);
    ASSERT_GE(dll.RegisterOption(OptionId("ABC", 2025, 5, 16, false, 80), 5002, 0), 0);

    const double march = ExpiryKey(2025, 3, 21, 16), may = ExpiryKey(2025, 5, 16, 16);
    // The map is seeded to show how the export merges: the entry of an expiry it knows is
    // overwritten, not appended to, and a key it doesn't know is left alone. March, May and 42.0
    // make the three entries expected below.
    MqnOptionsByExpiry byExpiry;
    byExpiry[march] = {1, 2, 3};  // replaced
    byExpiry[42.0] = {7};         // kept
    ASSERT_TRUE(dll.GetOptionsIdGroupedByExpiry("ABC", byExpiry));
    ASSERT_EQ(byExpiry.size(), 3u);
    // Each strike gives its call and then its put: 1000 and 1001 are the 90 pair, 1002 and 1003
    // the 95 pair. The lone put at 120 closes the list without a placeholder for its absent call.
    EXPECT_EQ(byExpiry[march], (std::vector<long long>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
                                                       5000}));
    // Strike 80 sorts ahead of the strikes registered earlier, and its call 5002 precedes its put
    // 5001 although the put was registered first.
    EXPECT_EQ(byExpiry[may], (std::vector<long long>{5002, 5001, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017,
                                                     1018, 1019}));
    EXPECT_EQ(byExpiry[42.0], std::vector<long long>{7});

    // An underlying without options: true, nothing added; an unknown one: false.
    const MqnShortMessage quote = UnderlyingMessage(kMqnKindQuote, "XYZ", 0, 20.0f, 20.1f, SmallMarket::Now());
    // This quote is what creates XYZ. Without it the call below would return false, as it does for
    // NOSUCH.
    dll.ProcessMessage(&quote, -1, 2);
    MqnOptionsByExpiry none;
    EXPECT_TRUE(dll.GetOptionsIdGroupedByExpiry("XYZ", none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(dll.GetOptionsIdGroupedByExpiry("NOSUCH", none));
    EXPECT_FALSE(dll.GetOptionsIdGroupedByExpiry(nullptr, none));
}

TEST_F(MarketScenario, OptionInputsShowTheLastValuationAndTheCurrentQuote) {
    Start(1);
    const ListedOption& put = market.options[3];  // March 95 put
    OptionInputs before;
    before.read(dll, put.foreignId);
    EXPECT_EQ(before.strike, 95.0f);
    // Strike and expiry come from the registration, so they are filled in before any quote or
    // valuation.
    EXPECT_EQ(before.expiry, ExpiryKey(2025, 3, 21, 16));
    EXPECT_EQ(before.volatility, 0.0);
    EXPECT_FALSE(before.isPut);  // nothing valued yet
    EXPECT_EQ(before.rate, 0.0);
    EXPECT_EQ(before.model, 0);
    EXPECT_EQ(before.mid, 0.0);

    market.QuoteOption(put, 1.0f, 1.2f);
    ASSERT_TRUE(rec.waitForKind(12, 1));
    CalcInputs in;
    // Requested only after the result has arrived, so the valuation is complete and both readers
    // describe the same one.
    ASSERT_EQ(RequestInputs(dll, put.index, in), put.index);
    OptionInputs after;
    after.read(dll, put.foreignId);
    // This export gives volatility in percent while the calculation inputs hold a fraction: 0.25
    // there reads as 25 here.
    EXPECT_DOUBLE_EQ(after.volatility, in.v * 100.0);
    EXPECT_TRUE(after.isPut);
    EXPECT_EQ(after.rate, in.r);
    EXPECT_DOUBLE_EQ(after.rate, SmallMarket::kRate);
    EXPECT_EQ(after.carry, in.b);
    EXPECT_EQ(after.model, 4);
    EXPECT_EQ(after.dividendAmount, 0.0);
    EXPECT_EQ(after.dividendTime, 0.0);
    // The expected mid is built from the widened floats because 1.2f is not exactly 1.2; a literal
    // 1.1 could fail the comparison.
    EXPECT_DOUBLE_EQ(after.mid, (double(1.0f) + double(1.2f)) / 2.0);

    OptionInputs unknown;
    unknown.read(dll, 31337);
    EXPECT_TRUE(unknown.untouched());

    // Unlike the option reader, this export overwrites its outputs for an unknown symbol: the -1
    // values set before the NOSUCH call must come back as 0.
    double bid = -1, ask = -1, last = -1;
    dll.GetUnderlyingData("ABC", bid, ask, last);
    EXPECT_EQ(bid, double(100.0f));
    EXPECT_EQ(ask, double(100.1f));
    EXPECT_EQ(last, 0.0);
    const MqnShortMessage trade = UnderlyingMessage(kMqnKindTrade, "ABC", 100.05f, 0, 0, SmallMarket::Now());
    dll.ProcessMessage(&trade, -1, 1);
    // There is no wait here, so the trade price has to be stored by the time ProcessMessage
    // returns.
    dll.GetUnderlyingData("ABC", bid, ask, last);
    EXPECT_EQ(last, double(100.05f));
    bid = ask = last = -1;
    dll.GetUnderlyingData("NOSUCH", bid, ask, last);
    EXPECT_EQ(bid, 0.0);
    EXPECT_EQ(ask, 0.0);
    EXPECT_EQ(last, 0.0);
}

TEST_F(CalcsDllTest, UserRatesGiveEuropeanOptionsTheStockRateAsCarry) {
    StdoutCapture out;
    // Both curves share the rate 0.05 and differ in the stock rate, 0.0 against 0.02. A carry of
    // 0.02 can therefore only come from the symbol's own curve.
    rec.globalCurve = FlatCurve(2025, 1, 36, 0.05, 0.0);
    rec.symbolCurve = FlatCurve(2025, 1, 36, 0.05, 0.02);
    MqnInitSettings settings = ServiceLikeSettings(1, SmallMarket::kToday);
    Initialize(&settings);
    SmallMarket index(dll, "^SPX", {{2025, 3, 21}}, {100}, 1000, "SPX");
    index.SetDateAndCurve();
    index.RegisterAll();
    index.QuoteUnderlying(100.0f, 100.1f);
    const ListedOption& call = index.options[0];
    const ListedOption& put = index.options[1];
    // Quotes the option, waits for one more result than before and returns the carry of that
    // valuation. The count must be taken before the quote, or a fast processing thread could
    // deliver first and the wait would expect a result too many.
    auto carryAfterQuote = [&](const ListedOption& o) {
        const std::size_t before = rec.kindCount(12);
        float bid, ask;
        index.FairQuote(o, bid, ask);
        index.QuoteOption(o, bid, ask);
        EXPECT_TRUE(rec.waitForKind(12, before + 1));
        CalcInputs in;
        EXPECT_EQ(RequestInputs(dll, o.index, in), o.index);
        EXPECT_EQ(int(in.model), 0);  // an index option is European
        return in.b;
    };
    // The returned carry is dropped; for the put only the checks inside the lambda count.
    carryAfterQuote(put);
    EXPECT_DOUBLE_EQ(carryAfterQuote(call), 0.05);  // without user rates: the rate

    // The setting is observed through the next valuation, so each switch is followed by a new
    // quote.
    dll.UseUserRates("^SPX", true);
    EXPECT_DOUBLE_EQ(carryAfterQuote(call), 0.02);  // the stock rate of the expiry month
    dll.UseUserRates("^SPX", false);
    EXPECT_DOUBLE_EQ(carryAfterQuote(call), 0.05);
    EXPECT_FALSE(out.contains("MarquonDllUseUserRates"));

    // A component of a deliverable has no option part: the warning; an unknown symbol: nothing.
    const std::vector<MqnOptionDeliveryItem> items = {{10.0, "CMP"}};
    // This delivery makes CMP known to the library. Without it CMP would be just another unknown
    // symbol and give no warning.
    dll.SetOptionDelivery("^SPX", "SPX", 0.0, items);
    dll.UseUserRates("CMP", true);
    dll.UseUserRates("NOSUCH", true);
    dll.UseUserRates(nullptr, true);
    EXPECT_EQ(out.count("\n[warning]MarquonDllUseUserRates: underlying wasn't initialized, CMP"), 1u);
    // The wider count covers the whole test, so it also shows that NOSUCH and the null symbol
    // logged nothing under this name.
    EXPECT_EQ(out.count("MarquonDllUseUserRates"), 1u);
}

TEST_F(MarketScenario, StockSettingsNeedAKnownUnderlying) {
    Start(0);
    const MarquonStockSettings present{1u, 25};
    const MarquonStockSettings absent{0u, 99};
    // The answer depends on the symbol alone: a known one gives true even for a null settings
    // pointer.
    EXPECT_TRUE(dll.SetStockSettings("ABC", &present));
    EXPECT_TRUE(dll.SetStockSettings("ABC", &absent));
    EXPECT_TRUE(dll.SetStockSettings("ABC", nullptr));
    EXPECT_FALSE(dll.SetStockSettings("NOSUCH", &present));
    EXPECT_FALSE(dll.SetStockSettings(nullptr, &present));
}

TEST_F(MarketScenario, MappedRootsRegisterUnderTheirMappedUnderlying) {
    Start(0);
    // The mapping is applied when an option is registered, so it has to come first. Option 6000
    // stays under BIGCO after BCX is mapped to OTHER; only the later 6001 goes there.
    dll.AddRoot2SymbolMapping("BIGCO", "BCX");
    ASSERT_GE(dll.RegisterOption(OptionId("BCX", 2025, 3, 21, false, 50), 6000, 0), 0);
    dll.AddRoot2SymbolMapping("OTHER", "BCX");  // replaces the earlier mapping
    ASSERT_GE(dll.RegisterOption(OptionId("BCX", 2025, 3, 21, false, 55), 6001, 0), 0);
    dll.AddRoot2SymbolMapping(nullptr, "BCX");
    dll.AddRoot2SymbolMapping("OTHER", nullptr);

    MqnOptionsByExpiry big, other, none;
    ASSERT_TRUE(dll.GetOptionsIdGroupedByExpiry("BIGCO", big));
    ASSERT_TRUE(dll.GetOptionsIdGroupedByExpiry("OTHER", other));
    ASSERT_EQ(big.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(big.begin()->second, std::vector<long long>{6000});
    EXPECT_EQ(other.begin()->second, std::vector<long long>{6001});
    EXPECT_FALSE(dll.GetOptionsIdGroupedByExpiry("BCX", none));
}

TEST_F(MarketScenario, ADeliverableRevaluesTheOptionsOfItsRootAtOnceOnTheCallersThread) {
    Start(0);  // nothing is revalued but by the delivery
    // The inputs are fetched inside the callback because the second delivery revalues the same
    // options, after which the first inputs could no longer be read.
    rec.setOnResult([this](Result& r) {
        if (r.kind == 12) r.inputsIndex = RequestInputs(dll, r.index, r.inputs);
    });
    // The component needs a price before the delivery is set, since its 20 shares are valued at
    // this last trade.
    const MqnShortMessage trade = UnderlyingMessage(kMqnKindTrade, "CMP", 30.0f, 0, 0, SmallMarket::Now());
    dll.ProcessMessage(&trade, -1, 9);
    // Non-standard options of root ABC1, which belongs to ABC.
    const int call = dll.RegisterOption(OptionId("ABC1", 2025, 3, 21, false, 5), 7000, 1);
    const int put = dll.RegisterOption(OptionId("ABC1", 2025, 3, 21, true, 5), 7001, 1);
    ASSERT_GE(call, 0);
    ASSERT_GE(put, 0);
    for (long long fid : {7000LL, 7001LL}) {
        const MqnShortMessage quote = OptionMessage(kMqnKindQuote, 1.5f, 1.7f, SmallMarket::Now());
        dll.ProcessMessage(&quote, -1, fid);
    }
    ASSERT_EQ(rec.resultCount(), 0u);

    // 50.00 cash and 20 shares at 30.00 per contract: 6.50 per share.
    std::vector<MqnOptionDeliveryItem> items = {{20.0, "CMP"}};
    dll.SetOptionDelivery("ABC", "ABC1", 50.0, items);
    // No wait is needed: the delivery revalues on this thread and the results are recorded before
    // it returns.
    std::vector<Result> results = rec.resultsCopy();
    ASSERT_EQ(results.size(), 2u);
    for (const Result& r : results) {
        EXPECT_EQ(r.kind, 12);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        // Either order of the two options is accepted; each id is then tied to the index its
        // registration returned.
        EXPECT_TRUE(r.foreignId == 7000 || r.foreignId == 7001) << r.foreignId;
        EXPECT_EQ(r.index, r.foreignId == 7000 ? call : put);
        ASSERT_EQ(r.inputsIndex, r.index);
        EXPECT_DOUBLE_EQ(r.inputs.S, 6.5);
    }

    // Setting it again replaces every component: 100.00 cash alone is 1.00 per share.
    dll.SetOptionDelivery("ABC", "ABC1", 100.0, {});
    results = rec.resultsCopy();
    // The recorder accumulates, so entries 2 and 3 belong to the second delivery. Had the 20
    // shares been kept, S would be (100 + 20 * 30) / 100 = 7.0 instead of 1.0.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_DOUBLE_EQ(results[2].inputs.S, 1.0);
    EXPECT_DOUBLE_EQ(results[3].inputs.S, 1.0);

    // A root without options revalues nothing; an unknown underlying is created for it.
    dll.SetOptionDelivery("NEWCO", "NEW", 10.0, items);
    EXPECT_EQ(rec.resultCount(), 4u);
    MqnOptionsByExpiry none;
    EXPECT_TRUE(dll.GetOptionsIdGroupedByExpiry("NEWCO", none));
    dll.SetOptionDelivery(nullptr, "NEW", 10.0, items);
    dll.SetOptionDelivery("NEWCO", nullptr, 10.0, items);
}

TEST_F(CalcsDllTest, CleanUpForgetsEveryRecordAndTheClockButKeepsCurvesAndExpiryTypes) {
    rec.globalCurve = FlatCurve(2025, 1, 36, SmallMarket::kRate, 0.0);
    MqnInitSettings settings = ServiceLikeSettings(2, SmallMarket::kToday);
    Initialize(&settings);
    // Zeroed first because the memcpy calls below copy characters without a terminator. The flags
    // are the characters '1' and '0', not numbers.
    OptionExpiryType amSettled{};
    std::memcpy(amSettled.root, "ABC", 3);
    amSettled.cycle = 'S';
    amSettled.amSettled = '1';
    amSettled.european = '0';
    std::memcpy(amSettled.closingTime, "09:30:00", 8);
    EXPECT_EQ(dll.SetOptionExpiryTypes(&amSettled, 1), 3);

    // A standard-cycle expiry, dated the Saturday after the third Friday: AM-settled, it ends
    // on the Friday at 09:30.
    SmallMarket market(dll, "ABC", {{2025, 3, 22}});
    market.SetDateAndCurve();
    market.RegisterAll();
    market.QuoteUnderlying(100.0f, 100.1f);
    market.QuoteAllFairly();
    ASSERT_TRUE(rec.waitForKind(12, market.options.size()));
    const ListedOption& march = market.options[0];
    std::tm local{};
    // tm counts years from 1900 and months from 0, so this is 21 March 2025, 09:00. The -1 lets
    // mktime decide on daylight saving, and the result is in the machine's local time zone.
    local.tm_year = 125, local.tm_mon = 2, local.tm_mday = 21, local.tm_hour = 9, local.tm_isdst = -1;
    const double nineOClock = double(std::mktime(&local));
    // Times are in years of 365 days, so half an hour is about 5.7e-5. An expiry left on the
    // Saturday would be more than a day away and fail clearly.
    const double halfAnHour = 0.5 / 24.0 / 365.0;  // settles at 09:30
    EXPECT_NEAR(dll.CalcCalendarTimeToExpiration(march.foreignId, nineOClock), halfAnHour, 1e-12);

    // The library is not initialised again after this, so the processing threads must survive the
    // clean-up: the last quote of the test still relies on them.
    dll.CleanUpRecords();
    OptionInputs gone;
    gone.read(dll, march.foreignId);
    EXPECT_TRUE(gone.untouched());
    EXPECT_EQ(dll.CalcCalendarTimeToExpiration(march.foreignId, nineOClock), 0.0);
    CalcInputs in;
    EXPECT_EQ(RequestInputs(dll, 0, in), -1);
    double bid = -1, ask = -1, last = -1;
    dll.GetUnderlyingData("ABC", bid, ask, last);
    EXPECT_EQ(bid, 0.0);
    MqnOptionsByExpiry byExpiry;
    EXPECT_FALSE(dll.GetOptionsIdGroupedByExpiry("ABC", byExpiry));

    // The clock is zero: a new group asks for dividends from the zero date.
    std::size_t dividendCalls = 0;
    {
        // The inner block releases the lock before RegisterOption runs. That call leads to the
        // dividend callback, and a callback taking this mutex on the same thread would deadlock.
        std::lock_guard<std::mutex> lock(rec.mutex);
        dividendCalls = rec.dividendCalls.size();
    }
    EXPECT_EQ(dll.RegisterOption(march.id, march.foreignId, 0), 0);  // indexes restart from 0
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        // One new group means exactly one request; the check also guarantees that back() has an
        // element.
        ASSERT_EQ(rec.dividendCalls.size(), dividendCalls + 1);
        const MqnSimpleDate from = rec.dividendCalls.back().from;
        EXPECT_EQ(from.year, 0);
        EXPECT_EQ(from.month, 0);
        EXPECT_EQ(from.day, 0);
    }
    // The expiry types and the global curve survived.
    EXPECT_NEAR(dll.CalcCalendarTimeToExpiration(march.foreignId, nineOClock), halfAnHour, 1e-12);
    // The date and the underlying's prices went with the clean-up and must be given again before
    // an option can be revalued. The curve is deliberately not set again.
    dll.SetGlobalDate(2025, 3, 3);
    market.QuoteUnderlying(100.0f, 100.1f);
    // Results from before the clean-up are still in the recorder, so the wait has to count from
    // here.
    const std::size_t before = rec.kindCount(12);
    market.QuoteOption(market.options[0], 11.0f, 11.2f);
    ASSERT_TRUE(rec.waitForKind(12, before + 1));
    ASSERT_EQ(RequestInputs(dll, 0, in), 0);
    // The rate can only come from the curve supplied before the clean-up, which shows that the
    // curve was kept.
    EXPECT_DOUBLE_EQ(in.r, SmallMarket::kRate);
}

}  // namespace
