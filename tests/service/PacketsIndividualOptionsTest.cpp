/*
 * Checks how versions 2 and 3 of the individual options request are decoded, including bodies that
 * are cut short or break a limit. Small builders lay out stocks, options and expiries as bytes,
 * decode runs the packet over them, and describe turns the result into one line of text to
 * compare. A body is a time followed by stock blocks, each with expiries that end at a key of 0.0.
 * Broken limits must log an error and keep the blocks finished before, while a body that simply
 * ends is accepted without a log entry.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/Logging.h"
#include "service/protocol/IndividualOptionsPackets.h"
#include "tests/common/LogCapture.h"
#include "tests/service/PacketsTestBytes.h"

using namespace packets_test;

namespace {

// Expected for a symbol length of 0 or 17; a length of 16 is still accepted.
const char* kBadSymbol = "bad packet IndividualOptionTheosAndGreeksPacket, len > 16 || len == 0";
// Only the start of the message: the rejected count follows it directly.
const char* kTooManyOptions =
    "wrong options block in packet IndividualOptionTheosAndGreeksPacket, len > 5000: len=";

// Version-2 stock head: strings, then the eight 4-byte values.
Bytes v2Stock(const std::string& symbol, const std::string& root, float price = 10, float bid = 9.5f,
              float ask = 10.5f, float last = 10.25f) {
    // The four u32 values sit between and after the prices and differ from each other, so a reader
    // that swaps or skips one shows up. After the strings the block has 8 x 4 = 32 bytes.
    Bytes b;
    b.str(symbol).str(root).f32(price).f32(bid).u32(111).f32(ask).u32(222).f32(last).u32(333).u32(444);
    return b;
}

// Version 3 drops the four u32 values, so 16 bytes of prices follow the strings.
Bytes v3Stock(const std::string& symbol, const std::string& root) {
    Bytes b;
    b.str(symbol).str(root).f32(10).f32(9.5f).f32(10.5f).f32(10.25f);
    return b;
}

// 8 + 4 + 1 + 8 + 4 + 4 = 29 bytes, with the volatility as f64 and the ask before the bid. A put
// is written as 2 to show that the byte is tested for non-zero, not for 1.
Bytes v2Option(std::int64_t id, float strike, bool put) {
    Bytes b;
    b.i64(id).f32(strike).u8(put ? 2 : 0).f64(30.5).f32(1.5f).f32(1.25f);
    return b;
}

// The volatility is an f32 here, which makes an option 25 bytes instead of 29.
Bytes v3Option(std::int64_t id, float strike, bool put) {
    Bytes b;
    b.i64(id).f32(strike).u8(put ? 1 : 0).f32(30.5f).f32(1.5f).f32(1.25f);
    return b;
}

// The written count and the number of options present are separate, so a body can promise more
// than it holds. Ids run from 100 and strikes from 50, and every second option is a put.
Bytes v2Expiry(double expiry, std::uint32_t count, int present) {
    Bytes b;
    b.f64(expiry).u32(count);
    for (int i = 0; i < present; ++i) b.append(v2Option(100 + i, 50.0f + i, i % 2 == 1));
    return b;
}

// The decoded packet as compact text: stocks in map order, expiries and options in wire order.
template <class Packet>
std::string describe(const Packet& p) {
    // One template serves both versions because their packets share these member names. The stream
    // prints six significant digits, so test values should be short enough to appear in full.
    std::ostringstream out;
    out << "t=" << p.m_time;
    for (const auto& s : p.m_stocks) {
        out << " " << s.first.first << "/" << s.first.second << "(" << s.second.m_price << "," << s.second.m_bid
            << "," << s.second.m_ask << "," << s.second.m_last << ")";
        for (const auto& e : s.second.m_expirations) {
            out << " e" << e.m_expiration << ":";
            for (const auto& o : e.m_options)
                out << "[" << o.m_id << " " << o.m_strike << (o.m_isPut ? "P" : "C") << " v" << o.m_volatility << " a"
                    << o.m_ask << " b" << o.m_bid << "]";
        }
    }
    return out.str();
}

struct Case {
    const char* name;
    Bytes body;
    const char* decoded;
    const char* log;  // fragment logged once, or nullptr for no log at all
};

}  // namespace

TEST(PacketsIndividualOptions, Version2BodiesDecodeAsLaidOut) {
    // Two cases depend on their cuts. Cutting 24 of the 32 value bytes leaves 8, just price and
    // bid, so ask and last stay 0. With a count of 4000 and two options present, cutting 3 bytes
    // leaves 26 of the second option's 29, so only the first is kept. In the replacement case the
    // later block has no expiries, and e5 must vanish with the earlier block rather than be merged
    // in.
    const Case cases[] = {
        {"only the time", Bytes().f64(1000), "t=1000", nullptr},
        {"empty body", Bytes(), "t=0", nullptr},
        {"first expiry 0.0: stored without expirations", Bytes().f64(1).append(v2Stock("IBM", "IBM")).f64(0.0),
         "t=1 IBM/IBM(10,9.5,10.5,10.25)", nullptr},
        {"count 0: expiry without options",
         Bytes().f64(1).append(v2Stock("IBM", "IBM")).append(v2Expiry(5, 0, 0)).f64(0.0),
         "t=1 IBM/IBM(10,9.5,10.5,10.25) e5:", nullptr},
        {"options in wire order, any non-zero put byte is a put",
         Bytes().f64(1).append(v2Stock("IBM", "IBM")).append(v2Expiry(5, 2, 2)).append(v2Expiry(6, 1, 1)).f64(0.0),
         "t=1 IBM/IBM(10,9.5,10.5,10.25) e5:[100 50C v30.5 a1.5 b1.25][101 51P v30.5 a1.5 b1.25] "
         "e6:[100 50C v30.5 a1.5 b1.25]",
         nullptr},
        {"blocks come out in key order",
         Bytes().f64(1).append(v2Stock("B", "X", 2)).f64(0.0).append(v2Stock("A", "Y", 1)).f64(0.0),
         "t=1 A/Y(1,9.5,10.5,10.25) B/X(2,9.5,10.5,10.25)", nullptr},
        {"same symbol and root: the later block replaces the earlier wholly",
         Bytes().f64(1).append(v2Stock("A", "R", 1)).append(v2Expiry(5, 1, 1)).f64(0.0).append(v2Stock("A", "R", 2))
             .f64(0.0),
         "t=1 A/R(2,9.5,10.5,10.25)", nullptr},
        {"symbol of 17 after a valid block",
         Bytes().f64(1).append(v2Stock("A", "R")).f64(0.0).append(v2Stock("ABCDEFGHIJKLMNOPQ", "R")).f64(0.0),
         "t=1 A/R(10,9.5,10.5,10.25)", kBadSymbol},
        {"symbol of 16 is accepted", Bytes().f64(1).append(v2Stock("ABCDEFGHIJKLMNOP", "R")).f64(0.0),
         "t=1 ABCDEFGHIJKLMNOP/R(10,9.5,10.5,10.25)", nullptr},
        {"symbol length 0", Bytes().f64(1).u32(0), "t=1", kBadSymbol},
        {"5001 options: the block being read is dropped, earlier ones stay",
         Bytes().f64(1).append(v2Stock("A", "R")).f64(0.0).append(v2Stock("B", "R")).append(v2Expiry(5, 1, 1))
             .append(v2Expiry(6, 5001, 3)),
         "t=1 A/R(10,9.5,10.5,10.25)", "len > 5000: len=5001"},
        {"body ends after an expiry key: block kept with the expiries read",
         Bytes().f64(1).append(v2Stock("A", "R")).append(v2Expiry(5, 1, 1)).f64(6),
         "t=1 A/R(10,9.5,10.5,10.25) e5:[100 50C v30.5 a1.5 b1.25]", nullptr},
        {"count beyond the body reads only the options present, the cut one dropped",
         Bytes().f64(1).append(v2Stock("A", "R")).append(v2Expiry(5, 4000, 2)).cut(3),
         "t=1 A/R(10,9.5,10.5,10.25) e5:[100 50C v30.5 a1.5 b1.25]", nullptr},
        {"body ends inside the prices: zero defaults", Bytes().f64(1).append(v2Stock("A", "R", 3)).cut(24),
         "t=1 A/R(3,9.5,0,0)", nullptr},
    };
    for (const auto& c : cases) {
        Logging::Capture cap;
        const auto p = decode<Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>(c.body);
        EXPECT_EQ(describe(p), c.decoded) << c.name;
        if (c.log) {
            // Exactly one entry: reading stops at the first bad length or count and does not go on
            // to report what follows.
            EXPECT_EQ(cap.entries().size(), 1u) << c.name;
            EXPECT_TRUE(cap.contains(c.log)) << c.name << ": " << cap.text();
        } else {
            EXPECT_TRUE(cap.entries().empty()) << c.name << ": " << cap.text();
        }
    }
}

// Both bodies end right after the bad number, so the count 5001 and the length 17 must be enough
// to trigger the messages, without any option or character behind them.
TEST(PacketsIndividualOptions, LogLinesAreTaggedErrors) {
    Logging::Capture cap;
    decode<Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>(
        Bytes().f64(1).append(v2Stock("A", "R")).f64(5).u32(5001));
    decode<Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket>(Bytes().f64(1).u32(17));
    EXPECT_EQ(cap.text(), std::string("\n[error]") + kTooManyOptions + "5001" + "\n[error]" + kBadSymbol);
}

// On the wire the values run price, bid, 111, ask, 222, last, 333, 444. Passing 1 to 4 as prices
// makes the sixth one 4, which must land in m_last.
TEST(PacketsIndividualOptions, Version2SixthValueIsTheLastPriceAndReservedValuesAreCarried) {
    const auto p = decode<Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>(
        Bytes().f64(1).append(v2Stock("A", "R", 1, 2, 3, 4)).f64(0.0));
    const auto& s = p.m_stocks.at({"A", "R"});
    EXPECT_EQ(s.m_price, 1);
    EXPECT_EQ(s.m_bid, 2);
    EXPECT_EQ(s.m_ask, 3);
    EXPECT_EQ(s.m_last, 4);
    EXPECT_EQ(s.m_reserved1, 111u);
    EXPECT_EQ(s.m_reserved2, 222u);
    EXPECT_EQ(s.m_reserved3, 333u);
    EXPECT_EQ(s.m_reserved4, 444u);
}

TEST(PacketsIndividualOptions, Version3BodiesDecodeAsLaidOut) {
    // Same shape as v2Expiry but with version 3 options, since the option size differs.
    auto expiry = [](double key, std::uint32_t count, int present) {
        Bytes b;
        b.f64(key).u32(count);
        for (int i = 0; i < present; ++i) b.append(v3Option(100 + i, 50.0f + i, i % 2 == 1));
        return b;
    };
    // In the last case 4999 is within the limit, so nothing is logged. The single option has 24 of
    // its 25 bytes and is dropped, which leaves the expiry present but empty.
    const Case cases[] = {
        {"only the time", Bytes().f64(1000), "t=1000", nullptr},
        {"four prices, 25-byte options",
         Bytes().f64(1).append(v3Stock("^SPX", "SPXW")).append(expiry(5, 2, 2)).f64(0.0),
         "t=1 ^SPX/SPXW(10,9.5,10.5,10.25) e5:[100 50C v30.5 a1.5 b1.25][101 51P v30.5 a1.5 b1.25]", nullptr},
        {"blocks come out in key order",
         Bytes().f64(1).append(v3Stock("B", "X")).f64(0.0).append(v3Stock("A", "Y")).f64(0.0),
         "t=1 A/Y(10,9.5,10.5,10.25) B/X(10,9.5,10.5,10.25)", nullptr},
        {"symbol of 17", Bytes().f64(1).append(v3Stock("ABCDEFGHIJKLMNOPQ", "R")), "t=1", kBadSymbol},
        {"5001 options", Bytes().f64(1).append(v3Stock("A", "R")).append(expiry(5, 5001, 1)), "t=1",
         "len > 5000: len=5001"},
        {"count beyond the body", Bytes().f64(1).append(v3Stock("A", "R")).append(expiry(5, 4999, 1)).cut(1),
         "t=1 A/R(10,9.5,10.5,10.25) e5:", nullptr},
    };
    for (const auto& c : cases) {
        Logging::Capture cap;
        const auto p = decode<Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket>(c.body);
        EXPECT_EQ(describe(p), c.decoded) << c.name;
        if (c.log) {
            EXPECT_TRUE(cap.contains(c.log)) << c.name << ": " << cap.text();
        } else {
            EXPECT_TRUE(cap.entries().empty()) << c.name << ": " << cap.text();
        }
    }
}

// The limit is inclusive: 5000 passes and 5001, used above, does not. The options are really
// present here, so the size also shows that none is lost.
TEST(PacketsIndividualOptions, CountOf5000IsAccepted) {
    Logging::Capture cap;
    const auto p = decode<Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>(
        Bytes().f64(1).append(v2Stock("A", "R")).append(v2Expiry(5, 5000, 5000)).f64(0.0));
    ASSERT_EQ(p.m_stocks.size(), 1u);
    EXPECT_EQ(p.m_stocks.begin()->second.m_expirations.at(0).m_options.size(), 5000u);
    EXPECT_TRUE(cap.entries().empty());
}

// Reads one option straight from the stream, without a packet around it. The negative id shows
// that the 64-bit value keeps its sign.
TEST(PacketsIndividualOptions, SingleOptionInitReadsTheWireOrder) {
    PacketStream ps(v2Option(-9, 42.5f, true));
    VO::InidividualOptionDataVO o;
    o.init(ps.stream());
    EXPECT_EQ(o.m_id, -9);
    EXPECT_EQ(o.m_strike, 42.5f);
    EXPECT_TRUE(o.m_isPut);
    EXPECT_EQ(o.m_volatility, 30.5);
    EXPECT_EQ(o.m_ask, 1.5f);
    EXPECT_EQ(o.m_bid, 1.25f);
}
