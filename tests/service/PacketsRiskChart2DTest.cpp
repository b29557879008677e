/*
 * Checks the 2D risk chart request and reply against bytes laid out by hand. Request tests join a
 * head, stocks with prices, positions and skew blocks, and a closing list of shifts, then compare
 * the decoded packet as text. Reply tests fill a result with values that reveal their origin and
 * compare the serialized bytes or the size. Counts in a request are only upper bounds, because
 * reading ends with the body, whereas a reply is written whole even above the packet limit.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "service/protocol/RiskChart2DPackets.h"
#include "tests/service/PacketsTestBytes.h"

using namespace packets_test;
using Packets::Incoming::RiskChart2DInputsPacket;
using Packets::Outgoing::RiskChart2DResult;

namespace {

// 4 x 4 + 4 x 8 + 1 + 4 = 53 bytes, with the stock count last. The count is signed, so a negative
// one can be written too.
Bytes head(std::uint8_t shiftSwitch, std::int32_t stockCount) {
    Bytes b;
    b.i32(1).i32(1).i32(20).i32(4).f64(30).f64(0).f64(1.71e12).f64(1.7e12).u8(shiftSwitch).i32(stockCount);
    return b;
}

// Ends before the price count, so a caller must add the price list, the position list and the skew
// blocks to complete the stock.
Bytes stockHead(const std::string& symbol) {
    Bytes b;
    b.str(symbol).str("note").f64(1.5).f64(99.5).i32(-300).u8(1);
    return b;
}

// The values encode their place: with base 100, point 1 holds 111 to 115. One point is 5 x 8 = 40
// bytes. The count is a single byte, and a key of 0.0 in place of a block ends the list.
Bytes skewBlock(double key, int count, double base) {
    Bytes b;
    b.f64(key).u8(static_cast<std::uint8_t>(count));
    for (int i = 0; i < count; ++i)
        for (int v = 1; v <= 5; ++v) b.f64(base + 10 * i + v);
    return b;
}

// Stocks with their prices, positions and skew points, then the shifts, as compact text.
std::string describe(const RiskChart2DInputsPacket& p) {
    // Prints every stored skew point, so slots that the body did not fill show up as zero points
    // and the number of slots is checked as well.
    std::ostringstream out;
    for (const auto& s : p.m_stocks) {
        out << s->m_symbol << "(" << s->m_reservedText << "," << s->m_rangeMultiplier << "," << s->m_price << ","
            << s->m_shares << "," << s->m_keepBasePrices << ") prices";
        for (double price : s->m_prices) out << " " << price;
        out << " positions";
        for (const auto& pos : s->m_positions) out << " " << pos.m_id;
        for (const auto& skew : s->m_skewQuotes) {
            out << " skew" << skew.first << ":";
            for (const auto& pt : skew.second)
                out << "[" << pt.m_reserved1 << pt.m_reserved2 << " " << pt.m_callQuote1 << " " << pt.m_callQuote2
                    << " " << pt.m_strike << " " << pt.m_putQuote1 << " " << pt.m_putQuote2 << "]";
        }
        out << "; ";
    }
    out << "shifts";
    for (const auto& s : p.m_volShifts) out << " " << s.first << "=" << s.second;
    return out.str();
}

// What an unfilled slot looks like: a block with three points is followed by two of these, and one
// with none gives five.
const char* kZeroPoint = "[00 0 0 0 0 0]";

}  // namespace

TEST(PacketsRiskChart2D, HeadDecodesInWireOrderAndShortBodiesKeepDefaults) {
    const auto full = decode<RiskChart2DInputsPacket>(Bytes().append(head(1, 0)).f64(0).f64(0));
    EXPECT_EQ(full.m_perStrikeSwitch, 1);
    EXPECT_EQ(full.m_fitSwitch, 1);
    EXPECT_EQ(full.m_rangePercent, 20);
    EXPECT_EQ(full.m_stepMode, 4);
    EXPECT_EQ(full.m_volatility, 30);
    EXPECT_EQ(full.m_centerPrice, 0);
    EXPECT_EQ(full.m_targetDate, 1.71e12);
    EXPECT_EQ(full.m_currentDate, 1.7e12);
    EXPECT_EQ(full.m_shiftSwitch, 1);
    EXPECT_EQ(head(1, 0).size(), 53u);

    // Only 2 of the 4 bytes of the range are present, so it keeps its default of 10 instead of
    // taking a partial 7, and the step mode after it stays at 2.
    const auto shortHead = decode<RiskChart2DInputsPacket>(Bytes().i32(0).i32(1).u16(7));
    EXPECT_EQ(shortHead.m_fitSwitch, 1);
    EXPECT_EQ(shortHead.m_rangePercent, 10);
    EXPECT_EQ(shortHead.m_stepMode, 2);
    EXPECT_TRUE(shortHead.m_stocks.empty());
    EXPECT_TRUE(shortHead.m_volShifts.empty());
}

TEST(PacketsRiskChart2D, RequestTable) {
    PositionBytes pos;
    pos.id = 42;
    const std::string five = "[00 1 2 3 4 5][00 11 12 13 14 15][00 21 22 23 24 25][00 31 32 33 34 35][00 41 42 43 44 45]";
    // The seven-point case has a second block under key 6 behind it. That key is only found if all
    // 7 x 40 bytes were consumed, even though five points are kept. In the shift cases a pair is
    // 16 bytes, so the f64 key 8 with 4 bytes after it is dropped, and a pair behind key 0.0, such
    // as (8, 0.4), is not read.
    const struct {
        const char* name;
        Bytes body;
        std::string decoded;
    } cases[] = {
        {"no stocks, the single pair (0, 0.5) with the switch on", Bytes().append(head(1, 0)).f64(0).f64(0.5),
         "shifts 0=0.5"},
        {"negative stock count reads no stock", Bytes().append(head(1, -5)).f64(0).f64(0.5), "shifts 0=0.5"},
        {"switch off stores 0.0 under every key", Bytes().append(head(0, 0)).f64(7).f64(0.1).f64(0).f64(0),
         "shifts 0=0 7=0"},
        {"switch on, pairs replace, reading stops after key 0.0",
         Bytes().append(head(1, 0)).f64(7).f64(0.1).f64(7).f64(0.2).f64(0).f64(0.3).f64(8).f64(0.4),
         "shifts 0=0.3 7=0.2"},
        {"one stock with prices, a position and no skew",
         Bytes().append(head(1, 1)).append(stockHead("^SPX")).u32(2).f64(95).f64(105).u32(1).append(pos.bytes())
             .f64(0).f64(0).f64(0),
         "^SPX(note,1.5,99.5,-300,1) prices 95 105 positions 42; shifts 0=0"},
        {"same skew key twice keeps the second; three points leave four and five zero",
         Bytes().append(head(1, 1)).append(stockHead("A")).u32(0).u32(0).append(skewBlock(5, 5, 0))
             .append(skewBlock(5, 3, 100)).f64(0).f64(0).f64(0),
         std::string("A(note,1.5,99.5,-300,1) prices positions skew5:[00 101 102 103 104 105][00 111 112 113 114 115]"
                     "[00 121 122 123 124 125]") + kZeroPoint + kZeroPoint + "; shifts 0=0"},
        {"seven points are read whole and the first five kept",
         Bytes().append(head(1, 1)).append(stockHead("A")).u32(0).u32(0).append(skewBlock(5, 7, 0))
             .append(skewBlock(6, 0, 0)).f64(0).f64(0).f64(0),
         "A(note,1.5,99.5,-300,1) prices positions skew5:" + five + " skew6:" + kZeroPoint + kZeroPoint + kZeroPoint +
             kZeroPoint + kZeroPoint + "; shifts 0=0"},
        {"two stocks in wire order",
         Bytes().append(head(1, 2)).append(stockHead("B")).u32(0).u32(0).f64(0).append(stockHead("A")).u32(0).u32(0)
             .f64(0).f64(0).f64(0),
         "B(note,1.5,99.5,-300,1) prices positions; A(note,1.5,99.5,-300,1) prices positions; shifts 0=0"},
        {"huge stock count: the loop ends with the body",
         Bytes().append(head(1, 0x7FFFFFFF)).append(stockHead("A")).u32(0).u32(0).f64(0),
         "A(note,1.5,99.5,-300,1) prices positions; shifts"},
        {"huge price and position counts: only what is present",
         Bytes().append(head(1, 1)).append(stockHead("A")).u32(0xFFFFFFFFu).f64(95).f64(96).cut(1),
         "A(note,1.5,99.5,-300,1) prices 95 positions; shifts"},
        {"a stock cut short keeps its defaults", Bytes().append(head(1, 3)).str("A").str("x"),
         "A(x,1,0,0,0) prices positions; shifts"},
        {"a skew point cut short is dropped, no closing 0.0 needed",
         Bytes().append(head(1, 1)).append(stockHead("A")).u32(0).u32(0).append(skewBlock(5, 2, 0)).cut(1),
         std::string("A(note,1.5,99.5,-300,1) prices positions skew5:[00 1 2 3 4 5]") + kZeroPoint + kZeroPoint +
             kZeroPoint + kZeroPoint + "; shifts"},
        {"a shift pair cut short is dropped", Bytes().append(head(1, 0)).f64(7).f64(0.1).f64(8).f32(0),
         "shifts 7=0.1"},
    };
    for (const auto& c : cases) {
        const auto p = decode<RiskChart2DInputsPacket>(c.body);
        EXPECT_EQ(describe(p), c.decoded) << c.name;
        // A whole stock takes at least 45 bytes: two empty strings 8, fixed values 21, two counts
        // 8 and the closing skew key 8. The capacity may follow the body size but not the claimed
        // count, and the extra one allows for a stock cut short.
        EXPECT_LE(p.m_stocks.capacity(), c.body.size() / 45 + 1) << c.name;
    }
}

namespace {

// A result whose every value tells where it came from: curve k point i is 1000 k + i.
RiskChart2DResult sample(std::size_t points) {
    // Origins are unique only below 1000 points; beyond that, curve 0 point 1000 equals curve 1
    // point 0. Tests with more points should compare sizes, not curve values.
    RiskChart2DResult r;
    for (int k = 0; k < 24; ++k)
        for (std::size_t i = 0; i < points; ++i) r.m_curves[k].push_back(1000.0 * k + i);
    return r;
}

}  // namespace

TEST(PacketsRiskChart2D, ReplyCurvesRowsAndListsInWireOrder) {
    // Gives the curve index for each wire position: position 4 carries curve 5 and position 5
    // carries curve 4. The per-strike rows use the same order, so a change has to be made for
    // both.
    const int order[24] = {0, 1, 2, 3, 5, 4, 18, 19, 20, 21, 23, 22, 6, 12, 7, 13, 8, 14, 9, 15, 11, 17, 10, 16};
    RiskChart2DResult r = sample(2);
    Packets::Outgoing::GREEKS_BY_EXP g;
    // Ten different values, so that two fields swapped on the wire cannot go unnoticed.
    g.m_timeValue = 1;
    g.m_contracts = 2;
    g.m_calls = 3;
    g.m_puts = 4;
    g.m_gamma = 5;
    g.m_delta = 6;
    g.m_theta = 7;
    g.m_vega = 8;
    g.m_rho = 9;
    g.m_dollarDelta = 10;
    // Inserted with the later date first, to show that rows are written in ascending key order.
    // The strikes 110, 90, 100 below do the same for the strike sets.
    r.m_greeksByExpiration[2e12] = g;
    r.m_greeksByExpiration[1e12] = Packets::Outgoing::GREEKS_BY_EXP();
    r.m_stockCurves.push_back({"IBM", {{1.5, 2.5}}});
    r.m_strikeSets.push_back({"IBM", {110, 90, 100}});
    Packets::Outgoing::PER_STRIKE ps;
    for (int k = 0; k < 24; ++k) ps.m_values[k] = k + 0.5;
    r.m_perStrike.push_back({"IBM", {ps}});

    Bytes body;
    body.u32(2);
    // A curve is written with its points together before the next begins; points of different
    // curves are not interleaved.
    for (int k : order) body.f64(1000.0 * k).f64(1000.0 * k + 1);
    body.u32(2);
    body.f64(1e12);
    for (int i = 0; i < 7; ++i) body.f64(0);
    body.i32(0).i32(0).f64(0);
    // Key, then 10, 6, 5, 1, 9, 7, 2 as f64, the calls and puts as i32, and the vega last: 80
    // bytes a row.
    body.f64(2e12).f64(10).f64(6).f64(5).f64(1).f64(9).f64(7).f64(2).i32(3).i32(4).f64(8);
    // A stock curve has no point count of its own; its length follows from the count at the start
    // of the body. A strike set does carry one.
    body.u32(1).str("IBM").f64(1.5).f64(2.5);
    body.u32(1).str("IBM").u32(3).f64(90).f64(100).f64(110);
    body.u32(1).str("IBM").u32(1);
    for (int k : order) body.f64(k + 0.5);

    const std::uint32_t size = static_cast<std::uint32_t>(28 + body.size());
    std::vector<char> reply;
    ASSERT_TRUE(r.serialize(reply, requestId()));
    EXPECT_EQ(r.packetSize(), size);
    EXPECT_EQ(reply, Bytes().append(replyHeader(1872, size)).append(body).data());
}

// The size adds up as 28 + 4 + 24 x 21 x 8 = 4064 for header and curves, 4 + 3 x 80 = 244 for the
// rows, 4 + 2 x (7 + 168) = 354 for the stock curves, and 8 for the two empty lists: 4670.
TEST(PacketsRiskChart2D, ReplySizeOfTheWorkedExample) {
    RiskChart2DResult r = sample(21);
    for (int i = 0; i < 3; ++i) r.m_greeksByExpiration[1e12 + i] = Packets::Outgoing::GREEKS_BY_EXP();
    r.m_stockCurves.push_back({"ABC", {std::vector<double>(21, 1.0)}});
    r.m_stockCurves.push_back({"XYZ", {std::vector<double>(21, 2.0)}});
    std::vector<char> reply;
    ASSERT_TRUE(r.serialize(reply, requestId()));
    EXPECT_EQ(reply.size(), 4670u);
    std::uint32_t sizeField = 0;
    std::memcpy(&sizeField, reply.data() + 8, 4);
    EXPECT_EQ(sizeField, 4670u);
}

TEST(PacketsRiskChart2D, ReplyAboveThePacketLimitIsWrittenWhole) {
    // 48 + 192 x 27306 + 80 = 5,242,880 exactly: the packet limit; one strike more passes it.
    RiskChart2DResult r = sample(27306);
    r.m_strikeSets.push_back({"", {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    std::vector<char> reply;
    ASSERT_TRUE(r.serialize(reply, requestId()));
    EXPECT_EQ(reply.size(), 5242880u);

    r.m_strikeSets[0].second.insert(10);
    // Reuses the vector that holds the previous reply, so it must grow by exactly the 8 bytes of
    // the new strike, and the size field must follow.
    ASSERT_TRUE(r.serialize(reply, requestId()));
    ASSERT_EQ(reply.size(), 5242888u);
    std::uint32_t sizeField = 0;
    std::memcpy(&sizeField, reply.data() + 8, 4);
    EXPECT_EQ(sizeField, 5242888u);
    double lastStrike = 0;
    std::memcpy(&lastStrike, reply.data() + reply.size() - 12, 8);  // before the empty per-strike list
    EXPECT_EQ(lastStrike, 10.0);
}
