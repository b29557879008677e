// A small market streamed through the real library: one result per option quote, with values
// that reprice the quote, and the edge cases of message handling and registration.
#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

TEST_F(MarketScenario, EveryOptionQuoteGivesOneResultThatRepricesItsQuote) {
    StdoutCapture out;
    // Inside the callback, the inputs of the valuation that produced the result.
    rec.setOnResult([this](Result& r) {
        if (r.kind == 12) r.inputsIndex = RequestInputs(dll, r.index, r.inputs);
    });
    Start(4);
    market.QuoteAllFairly();
    ASSERT_TRUE(rec.waitForKind(12, market.options.size()));

    const std::vector<double> none;
    std::set<long long> seen;
    for (const Result& r : rec.resultsCopy()) {
        if (r.kind != 12) continue;
        const ListedOption* o = market.ByForeignId(r.foreignId);
        ASSERT_NE(o, nullptr) << r.foreignId;
        SCOPED_TRACE(testing::Message() << "option " << o->foreignId << (o->put ? " put " : " call ") << o->strike);
        EXPECT_TRUE(seen.insert(r.foreignId).second) << "two results for one quote";
        EXPECT_EQ(r.index, o->index);
        ASSERT_EQ(r.inputsIndex, r.index);

        const MqnFullCalcMessage& m = r.message;
        const CalcInputs& in = r.inputs;
        EXPECT_EQ(in.midIV, m.midIV);  // the same valuation
        EXPECT_EQ(in.v, m.midIV);      // no user volatility: the mid IV is used
        EXPECT_EQ(in.X, o->strike);
        EXPECT_EQ(int(in.model), o->put ? 4 : 2);  // American, no dividends
        EXPECT_GT(m.midIV, 0.05);
        EXPECT_LT(m.midIV, 1.0);
        float bid, ask;
        market.FairQuote(*o, bid, ask);
        const double mid = (double(bid) + double(ask)) / 2.0;
        const double repriced = dll.CalcTheoPrice(in.model, false, 0, o->put ? 'p' : 'c', in.S, in.X, in.T, in.r,
                                                  in.b, m.midIV, none, none);
        EXPECT_NEAR(repriced, mid, 2e-3);
        EXPECT_NEAR(m.theo, repriced, 1e-9);
        EXPECT_GE(m.delta, 0.0);
        EXPECT_LE(m.delta, 100.0);
        EXPECT_LE(m.theta, 0.0);
        EXPECT_GE(m.probability, 0.0);
        EXPECT_LE(m.probability, 100.0);
        EXPECT_LE(m.bidIV, m.midIV);
        EXPECT_GE(m.askIV, m.midIV);
    }
    EXPECT_EQ(seen.size(), market.options.size());
    EXPECT_FALSE(out.contains("\n[error]"));
}

TEST_F(MarketScenario, ASecondIdenticalQuoteIsRevaluedAgain) {
    Start(2);
    const ListedOption& o = market.options[4];
    market.QuoteOption(o, 2.0f, 2.2f);
    ASSERT_TRUE(rec.waitForKind(12, 1));
    market.QuoteOption(o, 2.0f, 2.2f);
    ASSERT_TRUE(rec.waitForKind(12, 2));
    const std::vector<Result> results = rec.resultsCopy();
    std::vector<Result> optionResults;
    for (const Result& r : results)
        if (r.kind == 12) optionResults.push_back(r);
    ASSERT_EQ(optionResults.size(), 2u);
    EXPECT_EQ(optionResults[0].foreignId, o.foreignId);
    EXPECT_EQ(optionResults[1].foreignId, o.foreignId);
    EXPECT_EQ(optionResults[0].message.midIV, optionResults[1].message.midIV);
}

TEST_F(MarketScenario, UnderlyingMessagesPostOnlyWhenAPriceMovesByMoreThanATenthOfACent) {
    Start(1);
    // The start's quote was posted: the underlying has groups, so it notifies with kind 11.
    ASSERT_TRUE(rec.waitForKind(11, 1));

    struct Step {
        std::uint8_t kind;
        float last, bid, ask;
        bool posts;
    };
    const Step steps[] = {
        {kMqnKindQuote, 0.0f, 100.0005f, 100.1f, false},   // both within 0.001
        {kMqnKindQuote, 0.0f, 100.0f, 100.2f, true},       // the ask moved
        {kMqnKindTrade, 100.1f, 0.0f, 0.0f, true},         // the first trade
        {kMqnKindTrade, 100.1005f, 0.0f, 0.0f, false},     // within 0.001 of it
        {kMqnKindTrade, 100.2f, 0.0f, 0.0f, true},
        {7, 101.0f, 101.0f, 101.1f, false},                // neither trade nor quote
    };
    std::size_t expected = 1;
    for (const Step& step : steps) {
        const MqnShortMessage m = UnderlyingMessage(step.kind, "ABC", step.last, step.bid, step.ask, SmallMarket::Now());
        dll.ProcessMessage(&m, -1, 1);
        expected += step.posts;
    }
    // One processing thread runs the posts in order; a marker quote of an option comes after them.
    market.QuoteOption(market.options[0], 10.0f, 10.2f);
    ASSERT_TRUE(rec.waitForKind(12, 1));
    EXPECT_EQ(rec.kindCount(11), expected);
    double bid = 0, ask = 0, last = 0;
    dll.GetUnderlyingData("ABC", bid, ask, last);
    EXPECT_EQ(bid, double(100.0f));
    EXPECT_EQ(ask, double(100.2f));
    EXPECT_EQ(last, double(100.2f));
    for (const Result& r : rec.resultsCopy()) {
        if (r.kind != 11) continue;
        EXPECT_TRUE(AllZero(&r.message, sizeof r.message));
        EXPECT_EQ(r.foreignId, -1);  // created by the registrations, before its first message
    }
}

TEST_F(MarketScenario, OptionTradesAndUnknownIdsAreIgnored) {
    Start(1);
    const ListedOption& o = market.options[0];
    const MqnShortMessage trade = OptionMessage(kMqnKindTrade, 1.0f, 1.5f, SmallMarket::Now());
    dll.ProcessMessage(&trade, -1, o.foreignId);
    const MqnShortMessage quote = OptionMessage(kMqnKindQuote, 9.0f, 9.5f, SmallMarket::Now());
    dll.ProcessMessage(&quote, -1, 999999);     // unknown
    dll.ProcessMessage(&quote, 999999, o.foreignId);  // the 32-bit id wins unless it is -1
    const MqnShortMessage other = OptionMessage(kMqnKindQuote, 2.0f, 2.5f, SmallMarket::Now());
    MqnShortMessage future = other;
    future.type = MqnMessageType(3, kMqnKindQuote);  // an unknown security class
    dll.ProcessMessage(&future, -1, o.foreignId);
    dll.ProcessMessage(nullptr, -1, o.foreignId);

    // The marker: the 32-bit id names the option.
    dll.ProcessMessage(&quote, static_cast<int>(o.foreignId), 5);
    ASSERT_TRUE(rec.waitForKind(12, 1));
    std::vector<Result> results;
    for (const Result& r : rec.resultsCopy())
        if (r.kind == 12) results.push_back(r);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].foreignId, o.foreignId);
    // The ignored trade did not change the quote.
    float strike;
    double expiry, vol, divAmount, divTime, rate, carry, mid = 0;
    bool isPut;
    int model;
    dll.GetOptionInputs(o.foreignId, strike, expiry, vol, isPut, divAmount, divTime, rate, carry, model, mid);
    EXPECT_DOUBLE_EQ(mid, 9.25);
}

TEST_F(MarketScenario, RegistrationReturnsKnownIndexesAndRefusesWhatCannotBeCreated) {
    StdoutCapture out;
    Start(1);
    const ListedOption& call = market.options[0];
    const ListedOption& put = market.options[1];

    // The same foreign id again: the same index, silently.
    const std::size_t linesBefore = out.text().size();
    EXPECT_EQ(dll.RegisterOption(call.id, call.foreignId, 0), call.index);
    EXPECT_EQ(out.text().size(), linesBefore);

    // A known contract under a new id: the old record, and the new id stays unknown.
    EXPECT_EQ(dll.RegisterOption(put.id, 77777, 0), put.index);
    EXPECT_TRUE(out.contains("found prev option rec: "));
    EXPECT_EQ(dll.CalcCalendarTimeToExpiration(77777, 1.74e9), 0.0);
    market.QuoteOption(put, 3.0f, 3.2f);
    const MqnShortMessage quote = OptionMessage(kMqnKindQuote, 3.0f, 3.2f, SmallMarket::Now());
    dll.ProcessMessage(&quote, -1, 77777);
    market.QuoteOption(call, 11.0f, 11.2f);  // marker
    ASSERT_TRUE(rec.waitForKind(12, 2));
    std::vector<long long> ids;
    for (const Result& r : rec.resultsCopy())
        if (r.kind == 12) ids.push_back(r.foreignId);
    EXPECT_EQ(ids, (std::vector<long long>{put.foreignId, call.foreignId}));

    // A zero strike cannot be attached: -1 and its log line, again on the next try.
    const MQNOptionIdentifier zero = OptionId("ABC", 2025, 3, 21, false, 0.0);
    EXPECT_EQ(dll.RegisterOption(zero, 5555, 0), -1);
    EXPECT_TRUE(out.contains("\n[error]Can't create option record: 5555"));
    EXPECT_EQ(dll.RegisterOption(zero, 5555, 0), -1);
    EXPECT_EQ(out.count("\n[error]Can't create option record: 5555"), 2u);
}

TEST_F(MarketScenario, CalcInputsOfAnIndexOutsideTheRecordsAreRefused) {
    Start(1);
    MqnCalcInputs untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    MqnCalcInputs inputs = untouched;
    const long long count = static_cast<long long>(market.options.size());
    for (long long index : {-1LL, count, count + 1000, static_cast<long long>(1) << 40}) {
        EXPECT_EQ(dll.RequestOptionCalcInputs(index, inputs), -1) << index;
        EXPECT_EQ(std::memcmp(&inputs, &untouched, sizeof inputs), 0) << index;
    }
    EXPECT_EQ(dll.RequestOptionCalcInputs(count - 1, inputs), count - 1);
}

TEST_F(MarketScenario, TheUnderlyingSymbolOfAMessageIsReadWithinItsField) {
    Start(1);
    // Sixteen characters and no terminator, the message ending at the end of its allocation.
    std::unique_ptr<MqnShortMessage> m(new MqnShortMessage(
        UnderlyingMessage(kMqnKindQuote, "", 0.0f, 20.0f, 20.1f, SmallMarket::Now())));
    std::memcpy(m->symbol, "ABCDEFGHIJKLMNOP", 16);
    dll.ProcessMessage(m.get(), -1, 3);
    double bid = 0, ask = 0, last = 0;
    dll.GetUnderlyingData("ABCDEFGHIJKLMNO", bid, ask, last);  // the 15 characters a record keeps
    EXPECT_EQ(bid, double(20.0f));
    EXPECT_EQ(ask, double(20.1f));
}

TEST_F(MarketScenario, TimesToExpirationFromSecondsWithoutALocalTimeAreZero) {
    Start(1);
    const ListedOption& o = market.options[0];  // expires 2025-03-21 16:00 New York
    std::tm local{};
    local.tm_year = 125, local.tm_mon = 2, local.tm_mday = 20, local.tm_hour = 16, local.tm_isdst = -1;
    const double dayBefore = double(std::mktime(&local));
    EXPECT_NEAR(dll.CalcCalendarTimeToExpiration(o.foreignId, dayBefore), 1.0 / 365.0, 1e-9);
    EXPECT_NEAR(dll.CalcWeightedTimeToExpiration(o.foreignId, dayBefore), 1.0 / 365.0, 1e-9);
    const double dayAfter = dayBefore + 2 * 86400.0;
    EXPECT_EQ(dll.CalcWeightedTimeToExpiration(o.foreignId, dayAfter), 0.0);  // passed
    EXPECT_NEAR(dll.CalcCalendarTimeToExpiration(o.foreignId, dayAfter), -1.0 / 365.0, 1e-9);

    const double inf = std::numeric_limits<double>::infinity();
    for (double seconds : {std::nan(""), inf, -inf, 1e19, -1e19, 1e300, 9.3e18, 1e17, 1e13, -1e13}) {
        EXPECT_EQ(dll.CalcWeightedTimeToExpiration(o.foreignId, seconds), 0.0) << seconds;
        EXPECT_EQ(dll.CalcCalendarTimeToExpiration(o.foreignId, seconds), 0.0) << seconds;
    }
    EXPECT_EQ(dll.CalcWeightedTimeToExpiration(424242, dayBefore), 0.0);  // unknown
}

}  // namespace
