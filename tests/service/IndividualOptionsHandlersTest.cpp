#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "service/handlers/HandlerFactories.h"
#include "service/handlers/PacketProcessor.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedTimeZone.h"
#include "tests/service/BridgeFakes.h"
#include "tests/service/PacketsTestBytes.h"

using bridge_test::FakeLibrary;
using bridge_test::localMs;
using bridge_test::recorded;
using packets_test::Bytes;
using packets_test::PacketStream;

namespace {

struct Option {
    long long id;
    float strike;
    bool put;
    // In percent: 23.5 must reach the library as 0.235. Held as a double and narrowed only when a
    // version 3 body is written.
    double volatility;
    float ask, bid;
};

struct Stock {
    std::string symbol, root;
    float price, bid, ask, last;
    // Each expiry time with its options. A time of 0.0 cannot be used here, because that value
    // ends a stock's expiries on the wire.
    std::vector<std::pair<double, std::vector<Option>>> expiries;
};

// Writes the time, then the stocks. Options are preceded by their count and a stock's expiries end
// with 0.0, but the stocks have neither count nor end mark: the list stops where the body does.
Bytes quotesBody(bool v3, double time, const std::vector<Stock>& stocks) {
    Bytes b;
    b.f64(time);
    for (const auto& s : stocks) {
        b.str(s.symbol).str(s.root);
        // Version 2 has four zero words among the prices, so they take 32 bytes against 16 in
        // version 3. Its volatility is also 8 bytes instead of 4, which makes an option 29 bytes
        // against 25.
        if (v3)
            b.f32(s.price).f32(s.bid).f32(s.ask).f32(s.last);
        else
            b.f32(s.price).f32(s.bid).u32(0).f32(s.ask).u32(0).f32(s.last).u32(0).u32(0);
        for (const auto& e : s.expiries) {
            b.f64(e.first).u32(static_cast<std::uint32_t>(e.second.size()));
            for (const auto& o : e.second) {
                b.i64(o.id).f32(o.strike).u8(o.put ? 1 : 0);
                if (v3)
                    b.f32(static_cast<float>(o.volatility));
                else
                    b.f64(o.volatility);
                // Ask goes before bid here, the reverse of the stock's prices above.
                b.f32(o.ask).f32(o.bid);
            }
        }
        b.f64(0.0);
    }
    return b;
}

// Passes the body without a packet header, bypassing the dispatcher. Quotes are never answered in
// these tests, so the reply must stay empty.
void sendQuotes(bool v3, const Bytes& body) {
    PacketStream ps(body);
    std::vector<char> reply;
    auto handler = v3 ? Handlers::makeCalculateIndividualTheosAndGreeksHandlerV3()
                      : Handlers::makeCalculateIndividualTheosAndGreeksHandlerV2();
    handler->handle(ps.stream(), reply, std::vector<char>(16, 0));
    EXPECT_TRUE(reply.empty());
}

// Takes the full width of the field, NULs included, so that the comparisons also cover the
// padding.
std::string symbolField(const MqnShortMessage& m) { return std::string(m.symbol, sizeof m.symbol); }

// The order of the members matters: the time zone is set before now and expiry are computed, and
// is restored last.
class IndividualOptions : public ::testing::Test {
protected:
    ScopedTimeZone tz{"America/New_York"};
    FakeLibrary library;
    const double now = localMs(2026, 3, 10, 15, 4, 5, 250);
    const double expiry = localMs(2026, 4, 17, 16);
};

}  // namespace

TEST_F(IndividualOptions, UnderlyingMessagesAreTradesWhenThePriceIsTheLastAndQuotesOtherwise) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A price equal to the last is sent as a trade carrying only the last; otherwise bid and ask
    // are sent and the last stays 0. NaN never equals itself, so the NAN row is a quote. Symbols
    // starting with ^ use types 0xE1 and 0xE2 in place of 0x41 and 0x42.
    const struct {
        const char* symbol;
        float price, bid, ask, last;
        std::uint8_t type;
        float sentLast, sentBid, sentAsk;
    } cases[] = {
        {"ABC", 10.05f, 9.9f, 10.1f, 10.05f, 0x41, 10.05f, 0, 0},
        {"ABC", 10.0f, 9.9f, 10.1f, 10.05f, 0x42, 0, 9.9f, 10.1f},
        {"^SPX", 5000.0f, 4999.0f, 5001.0f, 5000.0f, 0xE1, 5000.0f, 0, 0},
        {"^SPX", 5000.0f, 4999.0f, 5001.0f, 4998.0f, 0xE2, 0, 4999.0f, 5001.0f},
        {"NAN", nan, 1.0f, 2.0f, nan, 0x42, 0, 1.0f, 2.0f},
    };
    for (const auto& c : cases) {
        recorded() = bridge_test::Recorded();
        sendQuotes(false, quotesBody(false, now, {{c.symbol, "R", c.price, c.bid, c.ask, c.last, {}}}));
        ASSERT_EQ(recorded().messages.size(), 1u) << c.symbol;
        const auto& rec = recorded().messages[0];
        const MqnShortMessage& m = rec.message;
        EXPECT_EQ(m.type, c.type) << c.symbol << " " << c.price;
        EXPECT_EQ(m.unused0, 0);
        EXPECT_EQ(m.unused2, 0);
        EXPECT_EQ(m.feedFlag, 1);
        // Local time as decimal digits, hours to milliseconds: 15:04:05.250 becomes 150405250.
        EXPECT_EQ(m.time, 150405250u);
        std::string expectedSymbol(c.symbol);
        expectedSymbol.resize(16, '\0');
        EXPECT_EQ(symbolField(m), expectedSymbol);
        EXPECT_EQ(m.last, c.sentLast);
        EXPECT_EQ(m.bid, c.sentBid);
        EXPECT_EQ(m.ask, c.sentAsk);
        EXPECT_EQ(rec.id32, -1);
        EXPECT_EQ(rec.id64, -1);
    }
}

TEST_F(IndividualOptions, OptionMessagesCarryTheIdentifierTheQuoteAndTheUserVolatility) {
    sendQuotes(false, quotesBody(false, now,
                                 {{"XYZ", "ABC", 10, 9.9f, 10.1f, 10.05f,
                                   {{expiry, {{7, 105.5f, false, 23.5, 1.25f, 1.2f}, {8, 105.5f, true, 30.0, 2.5f, 2.0f}}}}}}));
    // The date is set once for the whole packet, not once per message.
    ASSERT_EQ(recorded().dates.size(), 1u);
    EXPECT_EQ(recorded().dates[0].year, 2026);
    EXPECT_EQ(recorded().dates[0].month, 3);
    EXPECT_EQ(recorded().dates[0].day, 10);
    ASSERT_EQ(recorded().messages.size(), 3u);
    EXPECT_FALSE(recorded().messages[0].hasUserIV);

    const auto& call = recorded().messages[1];
    EXPECT_EQ(call.message.type, 0x82);
    EXPECT_EQ(call.message.unused2, 0xFE);
    EXPECT_EQ(call.message.feedFlag, 0);
    EXPECT_EQ(call.message.time, 150405250u);
    MQNOptionIdentifier id;
    // An option message carries a packed identifier in the bytes that hold the text symbol of an
    // underlying. It is built from the root ABC, not from the symbol XYZ.
    std::memcpy(&id, call.message.symbol, sizeof id);
    EXPECT_EQ(std::string(id.root, 5), std::string("ABC\0\0", 5));
    EXPECT_EQ(id.year, 26);
    // The letter gives both month and side: calls run from A for January and puts from M, so April
    // is D for a call and P for a put.
    EXPECT_EQ(id.month, 'D');
    EXPECT_EQ(id.day, 17);
    // The strike is in thousandths: 105.5 becomes 105500.
    EXPECT_EQ(id.strike, 105500u);
    EXPECT_EQ(std::string(call.message.symbol + 12, 4), std::string(4, '\0'));
    EXPECT_EQ(call.message.bid, 1.2f);
    EXPECT_EQ(call.message.ask, 1.25f);
    EXPECT_EQ(call.message.last, 0.0f);
    EXPECT_EQ(call.id32, -1);
    EXPECT_EQ(call.id64, 7);
    EXPECT_TRUE(call.hasUserIV) << "the volatility is stored before the message is sent";
    EXPECT_DOUBLE_EQ(call.userIV, 0.235);

    const auto& put = recorded().messages[2];
    std::memcpy(&id, put.message.symbol, sizeof id);
    EXPECT_EQ(id.month, 'P');
    EXPECT_EQ(put.id64, 8);
    EXPECT_DOUBLE_EQ(put.userIV, 0.30);
}

// The roots sort the opposite way to the symbols, X for B and Y for A, so this passes only when
// the order comes from the symbol.
TEST_F(IndividualOptions, StocksGoInKeyOrderEachUnderlyingBeforeItsOptions) {
    sendQuotes(true, quotesBody(true, now,
                                {{"B", "X", 1, 1, 2, 3, {{expiry, {{2, 1.0f, false, 20, 1, 1}}}}},
                                 {"A", "Y", 1, 1, 2, 3, {{expiry, {{1, 1.0f, false, 20, 1, 1}}}}}}));
    std::vector<std::string> order;
    // An id64 of -1 marks an underlying, listed by its symbol; options are listed by their
    // identifier.
    for (const auto& m : recorded().messages)
        order.push_back(m.id64 == -1 ? std::string(m.message.symbol) : std::to_string(m.id64));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "1", "B", "2"}));
}

TEST_F(IndividualOptions, Version3StoresItsSinglePrecisionVolatilityAsAFraction) {
    sendQuotes(true, quotesBody(true, now, {{"XYZ", "ABC", 10, 9.9f, 10.1f, 10.05f,
                                             {{expiry, {{7, 105.5f, false, 23.5, 1.25f, 1.2f}}}}}}));
    ASSERT_EQ(recorded().messages.size(), 2u);
    // 23.5 is exact in single precision, so the division by 100 must be done in double: a
    // single-precision 0.235 would miss the tolerance.
    EXPECT_DOUBLE_EQ(recorded().messages[1].userIV, 0.235);
    EXPECT_EQ(recorded().messages[0].message.time, 150405250u);
}

// Sixteen characters would fill the field completely; only twelve are kept and the last four bytes
// stay NUL.
TEST_F(IndividualOptions, ALongSymbolIsCutToTwelveCharacters) {
    sendQuotes(false, quotesBody(false, now, {{"ABCDEFGHIJKLMNOP", "R", 1, 1, 2, 3, {}}}));
    ASSERT_EQ(recorded().messages.size(), 1u);
    EXPECT_EQ(symbolField(recorded().messages[0].message), std::string("ABCDEFGHIJKL") + std::string(4, '\0'));
}

TEST_F(IndividualOptions, ATimeWithoutALocalDateSendsNothing) {
    const std::string prefix = "\n[error]CalculateIndividualTheoasAndGreeksHandler exception : ";
    // Times before 1970 are refused as well, even by a single millisecond. The library must not be
    // called at all, not even to set the date.
    for (double bad : {-1.0, -1.7e12, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        recorded() = bridge_test::Recorded();
        Logging::Capture log;
        sendQuotes(false, quotesBody(false, bad, {{"ABC", "R", 1, 1, 2, 3, {}}}));
        EXPECT_EQ(log.text(), prefix + "can't recognize datetime in CalculateIndividualOptionTheosAndGreeksPacket")
            << bad;
        EXPECT_TRUE(recorded().calls.empty()) << bad;
    }
}

// Unlike a bad packet time, a bad expiry drops only its own options. Option 7 must still be read
// from the stream, or the next expiry would be parsed from the wrong offset.
TEST_F(IndividualOptions, AnExpiryWithoutALocalDateSendsNoneOfItsOptions) {
    sendQuotes(false, quotesBody(false, now, {{"XYZ", "ABC", 1, 1, 2, 3,
                                               {{1e300, {{7, 1.0f, false, 20, 1, 1}}},
                                                {expiry, {{8, 1.0f, false, 20, 1, 1}}}}}}));
    ASSERT_EQ(recorded().messages.size(), 2u);
    EXPECT_EQ(recorded().messages[1].id64, 8);
}

TEST_F(IndividualOptions, WithoutTheLibraryBothVersionsLogTheWrapperText) {
    FakeCalcDll::SetGlobalDate(nullptr);
    for (bool v3 : {false, true}) {
        Logging::Capture log;
        sendQuotes(v3, quotesBody(v3, now, {{"ABC", "R", 1, 1, 2, 3, {}}}));
        EXPECT_EQ(log.text(), "\n[error]CalculateIndividualTheoasAndGreeksHandler exception : m_pfSetGlobalDate is null");
    }
}

TEST_F(IndividualOptions, TheDispatchReachesEveryHandlerOfThisFamily) {
    PacketProcessor processor;
    const struct {
        std::uint32_t type;
        Bytes body;
        const char* line;
    } cases[] = {
        {278, quotesBody(false, now, {{"ABC", "R", 1, 1, 2, 3, {}}}), nullptr},
        {280, quotesBody(true, now, {{"ABC", "R", 1, 1, 2, 3, {}}}), nullptr},
        {279, Bytes().f64(now).str("X").str("R").i32(0), "\n[info]X,R, expirations:0, options:0"},
        {281, Bytes().f64(now).str("X").str("R").i32(0), nullptr},
        {257, Bytes().f64(now).str("X"), "\n[info]received settings for X"},
        {265, Bytes().str("X").str("R").f64(0).i32(0), "\n[info]SetDeliveryFormulaHandler:X-R"},
        {1888, Bytes().i32(0), "\n[info]Loaded root to underling mapping:0"},
        {2048, Bytes(), "\n[info]reset data"},
    };
    for (const auto& c : cases) {
        recorded() = bridge_test::Recorded();
        Logging::Capture log;
        const std::uint32_t version = 8, size = static_cast<std::uint32_t>(28 + c.body.size());
        std::vector<char> packet(size, 0);
        std::memcpy(packet.data(), &c.type, 4);
        std::memcpy(packet.data() + 4, &version, 4);
        std::memcpy(packet.data() + 8, &size, 4);
        std::copy(c.body.data().begin(), c.body.data().end(), packet.begin() + 28);
        std::vector<char> reply;
        EXPECT_EQ(static_cast<std::uint32_t>(processor.process(packet, reply)), c.type);
        EXPECT_TRUE(reply.empty());
        EXPECT_FALSE(log.contains("\n[error]")) << log.text();
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.type << log.text();
        }
        if (c.type == 278 || c.type == 280) {
            EXPECT_EQ(recorded().messages.size(), 1u) << c.type;
        }
    }
}
