/*
 * Checks the risk chart, risk table and greeks-by-expiration packets in both directions. For
 * requests, a body is built byte by byte and run through decode, and the resulting fields are
 * compared, with lists boiled down to short id strings; cut bodies and inflated counts are tried
 * beside complete ones. For replies, a result is filled with numbers that give away their place,
 * serialized, and compared byte for byte with a separately written buffer that starts with
 * replyHeader.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/Logging.h"
#include "service/protocol/RiskChartPackets.h"
#include "tests/common/LogCapture.h"
#include "tests/service/PacketsTestBytes.h"

using namespace packets_test;

namespace {

// One string per position lets a single comparison cover all the printed fields. The stream's
// default precision is six significant digits, so 0.05f prints as 0.05 and smaller differences are
// not seen.
std::string describe(const VO::v3::PositionVO& p) {
    std::ostringstream out;
    // std::dec has to follow the hex word because the base setting sticks to the stream and would
    // also apply to the last integer. The cast prints m_nonStandard as a number even if its type
    // is a character type.
    out << p.m_id << " " << p.m_strike << " " << p.m_expiration << " " << p.m_volatility << " " << p.m_quantity << " "
        << p.m_isPut << " " << p.m_dividendAmount << " " << p.m_dividendTime << " " << p.m_interestRate << " "
        << p.m_costOfCarry << " " << p.m_model << " " << p.m_timeToExpiry << " " << p.m_underlyingPrice << " "
        << std::hex << p.m_reserved << std::dec << " " << p.m_basePrice << " " << static_cast<int>(p.m_nonStandard);
    return out.str();
}

// Gives the size, then the ids in list order: positions 1 and 2 become "2:[1][2]", an empty list
// "0:".
std::string describe(const std::vector<VO::v3::PositionVO>& list) {
    std::ostringstream out;
    out << list.size() << ":";
    for (const auto& p : list) out << "[" << p.m_id << "]";
    return out.str();
}

// Only the id varies, the rest keeps the defaults of PositionBytes, so the id is what tells
// positions in a list apart.
PositionBytes position(std::int64_t id) {
    PositionBytes p;
    p.id = id;
    return p;
}

// The 87 bytes before the first position count: 8 for the length-prefixed symbol, 2 single bytes,
// 72 for nine doubles, 4 for the day step and 1 for the flag. Neighbouring fields differ in value,
// so two swapped reads are noticed.
Bytes riskChartHead() {
    Bytes b;
    b.str("^SPX").u8(7).u8(8).f64(0.01).f64(-1).i32(3).f64(-2).f64(4200).f64(4190).f64(1.7e12).f64(1.71e12).f64(100)
        .f64(-50).u8(1);
    return b;
}

// The 41 bytes before the level count. The valuation date precedes the current date here, while
// the chart request sends the current date first.
Bytes riskTableHead() {
    Bytes b;
    b.str("IBM").u8(9).f32(0.1f).f64(1.71e12).f64(1.7e12).f32(101).f32(100).f32(-200).u8(1);
    return b;
}

// The 35 bytes before the position count. The closing u32 must be consumed, or it would be taken
// for that count.
Bytes greeksHead() {
    Bytes b;
    b.str("IBM").f64(1.71e12).f64(1.7e12).f32(101).f32(100).u32(0xCAFEF00D);
    return b;
}

}  // namespace

// The wire ends with base price, non-standard flag, unused word and underlying price, while
// describe prints underlying price, word, base price and flag. A decoder reading the tail in the
// printed order would give a different string.
TEST(PacketsRiskChart, PositionKeepsItsInMemoryOrderAndTheWireTail) {
    PacketStream ps(position(7).bytes());
    VO::v3::PositionVO p;
    p.init(ps.stream());
    EXPECT_EQ(describe(p), "7 100 1.7e+12 25 -3 1 0.5 0.25 0.05 0.04 2 0.5 101.5 deadbeef 4.5 1");
    EXPECT_EQ(position(7).bytes().size(), VO::v3::PositionVO::kWireSize);

    // Zeroing the unused word must change just that item, which shows that it is read from the
    // wire and that the underlying price behind it stays aligned.
    PositionBytes other = position(7);
    other.unused = 0;
    PacketStream ps2(other.bytes());
    VO::v3::PositionVO q;
    q.init(ps2.stream());
    EXPECT_EQ(describe(q), "7 100 1.7e+12 25 -3 1 0.5 0.25 0.05 0.04 2 0.5 101.5 0 4.5 1");
}

TEST(PacketsRiskChart, RiskChartRequestTable) {
    // The sets string joins m_positions1 and m_positions2 with a bar. A second position with 73 of
    // its 74 bytes is dropped whole, and as nothing is left for the second count, the second list
    // is empty too.
    const struct {
        const char* name;
        Bytes body;
        const char* sets;
    } cases[] = {
        {"both counts 0", Bytes().append(riskChartHead()).u32(0).u32(0), "0:|0:"},
        {"two and one", Bytes().append(riskChartHead()).u32(2).append(position(1).bytes()).append(position(2).bytes())
                            .u32(1).append(position(3).bytes()),
         "2:[1][2]|1:[3]"},
        {"a cut position is dropped",
         Bytes().append(riskChartHead()).u32(2).append(position(1).bytes()).append(position(2).bytes()).cut(1),
         "1:[1]|0:"},
        {"huge count, short body", Bytes().append(riskChartHead()).u32(0xFFFFFFFFu).append(position(1).bytes()),
         "1:[1]|0:"},
        {"no counts at all", riskChartHead(), "0:|0:"},
    };
    for (const auto& c : cases) {
        // Set up before decode so that anything logged while decoding is seen; even cut bodies
        // must log nothing.
        Logging::Capture cap;
        const auto p = decode<Packets::Incoming::RiskChartDataPacket>(c.body);
        EXPECT_EQ(describe(p.m_positions1) + "|" + describe(p.m_positions2), c.sets) << c.name;
        // Ties the reserve to the bytes received and not to the claimed count. In the huge-count
        // case the body has 87 + 4 + 74 = 165 bytes, which allows 165 / 74 = 2 slots; the head is
        // part of that size, so the bound is slightly loose.
        EXPECT_LE(p.m_positions1.capacity(), c.body.size() / VO::v3::PositionVO::kWireSize) << c.name;
        EXPECT_EQ(p.m_symbol, "^SPX") << c.name;
        EXPECT_EQ(p.m_reserved3, 7) << c.name;
        EXPECT_EQ(p.m_reserved4, 8) << c.name;
        EXPECT_EQ(p.m_priceStep, 0.01) << c.name;
        EXPECT_EQ(p.m_reserved1, -1) << c.name;
        EXPECT_EQ(p.m_dayStep, 3) << c.name;
        EXPECT_EQ(p.m_reserved2, -2) << c.name;
        EXPECT_EQ(p.m_centerPrice, 4200) << c.name;
        EXPECT_EQ(p.m_underlyingPrice, 4190) << c.name;
        EXPECT_EQ(p.m_currentDate, 1.7e12) << c.name;
        EXPECT_EQ(p.m_startDate, 1.71e12) << c.name;
        EXPECT_EQ(p.m_shares1, 100) << c.name;
        EXPECT_EQ(p.m_shares2, -50) << c.name;
        EXPECT_TRUE(p.m_keepBasePrices) << c.name;
        EXPECT_TRUE(cap.entries().empty()) << c.name;
    }
}

TEST(PacketsRiskChart, RiskTableRequestTable) {
    // Levels take four bytes each and come before the positions. With a count of 3 followed by 90
    // and two more bytes, 90 stays, the half level goes, and no bytes remain for the position
    // count.
    const struct {
        const char* name;
        Bytes body;
        std::vector<float> levels;
        const char* positions;
    } cases[] = {
        {"levels and positions",
         Bytes().append(riskTableHead()).u32(4).f32(90).f32(95).f32(100).f32(105).u32(1).append(position(5).bytes()),
         {90, 95, 100, 105}, "1:[5]"},
        {"no levels", Bytes().append(riskTableHead()).u32(0).u32(0), {}, "0:"},
        {"level count past the body, the cut level dropped", Bytes().append(riskTableHead()).u32(3).f32(90).u16(1),
         {90}, "0:"},
        {"huge counts, short body: only what is present",
         Bytes().append(riskTableHead()).u32(0xFFFFFFFFu).f32(90).f32(95), {90, 95}, "0:"},
        {"huge position count", Bytes().append(riskTableHead()).u32(0).u32(0xFFFFFFFFu).append(position(1).bytes()), {},
         "1:[1]"},
    };
    for (const auto& c : cases) {
        const auto p = decode<Packets::Incoming::RiskTableDataInputsPacket>(c.body);
        EXPECT_EQ(p.m_priceLevels, c.levels) << c.name;
        // Four is the longest level list in the table, so a larger capacity would point to an
        // allocation driven by the claimed count.
        EXPECT_LE(p.m_priceLevels.capacity(), 4u) << c.name;
        EXPECT_EQ(describe(p.m_positions), c.positions) << c.name;
        EXPECT_EQ(p.m_symbol, "IBM") << c.name;
        EXPECT_EQ(p.m_reserved, 9) << c.name;
        EXPECT_EQ(p.m_volShift, 0.1f) << c.name;
        EXPECT_EQ(p.m_valuationDate, 1.71e12) << c.name;
        EXPECT_EQ(p.m_currentDate, 1.7e12) << c.name;
        EXPECT_EQ(p.m_underlyingPrice, 101) << c.name;
        EXPECT_EQ(p.m_centerPrice, 100) << c.name;
        EXPECT_EQ(p.m_shares, -200) << c.name;
        EXPECT_TRUE(p.m_keepBasePrices) << c.name;
    }
}

TEST(PacketsRiskChart, ShortRiskTableBodyKeepsZeros) {
    // The body stops four bytes into the eight-byte valuation date. The 0.1f before it survives,
    // and the date and the fields after it must read as zero, false or empty.
    const auto p = decode<Packets::Incoming::RiskTableDataInputsPacket>(Bytes().str("IBM").u8(1).f32(0.1f).u32(0));
    EXPECT_EQ(p.m_volShift, 0.1f);
    EXPECT_EQ(p.m_valuationDate, 0);
    EXPECT_EQ(p.m_underlyingPrice, 0);
    EXPECT_FALSE(p.m_keepBasePrices);
    EXPECT_TRUE(p.m_priceLevels.empty());
}

TEST(PacketsRiskChart, GreeksByExpirationRequestTable) {
    // The count is signed, so -1 means no positions although a whole one follows. A count of 1
    // leaves the second position unread. In the last case the second position has 64 of its 74
    // bytes and is dropped.
    const struct {
        const char* name;
        Bytes body;
        const char* positions;
    } cases[] = {
        {"count -1 reads nothing", Bytes().append(greeksHead()).i32(-1).append(position(1).bytes()), "0:"},
        {"count 0", Bytes().append(greeksHead()).i32(0).append(position(1).bytes()), "0:"},
        {"count 1 of 2 present", Bytes().append(greeksHead()).i32(1).append(position(1).bytes())
                                      .append(position(2).bytes()),
         "1:[1]"},
        {"count past the body", Bytes().append(greeksHead()).i32(0x7FFFFFFF).append(position(1).bytes())
                                     .append(position(2).bytes()).cut(10),
         "1:[1]"},
    };
    for (const auto& c : cases) {
        const auto p = decode<Packets::Incoming::GreeksByExpirationPacket>(c.body);
        EXPECT_EQ(describe(p.m_positions), c.positions) << c.name;
        EXPECT_EQ(p.m_symbol, "IBM") << c.name;
        EXPECT_EQ(p.m_valuationDate, 1.71e12) << c.name;
        EXPECT_EQ(p.m_currentDate, 1.7e12) << c.name;
        EXPECT_EQ(p.m_underlyingPrice, 101) << c.name;
        EXPECT_EQ(p.m_centerPrice, 100) << c.name;
        EXPECT_EQ(p.m_reserved, 0xCAFEF00Du) << c.name;
    }
}

TEST(PacketsRiskChart, HugeCountsOnTinyBodiesReserveNothing) {
    // Four billion claimed elements followed by two bytes: nothing is reserved, nothing appended.
    Bytes head;
    head.str("").u8(0).f32(0).f64(0).f64(0).f32(0).f32(0).f32(0).u8(0);
    // The first body puts the huge count on the levels; the second claims zero levels so that
    // decoding reaches the position count.
    const Bytes bodies[] = {Bytes().append(head).u32(0xFFFFFFFFu).u16(0),
                            Bytes().append(head).u32(0).u32(0xFFFFFFFFu).u16(0)};
    for (const auto& body : bodies) {
        const auto p = decode<Packets::Incoming::RiskTableDataInputsPacket>(body);
        EXPECT_TRUE(p.m_priceLevels.empty());
        // A list can be empty after a large reserve, so the capacity needs its own check.
        EXPECT_EQ(p.m_priceLevels.capacity(), 0u);
        EXPECT_TRUE(p.m_positions.empty());
        EXPECT_EQ(p.m_positions.capacity(), 0u);
    }
    const auto chart = decode<Packets::Incoming::RiskChartDataPacket>(
        Bytes().append(riskChartHead()).u32(0xFFFFFFFFu).u16(0));
    EXPECT_EQ(chart.m_positions1.capacity(), 0u);
}

// 3396 is 28 header bytes, 2 sets x 21 points x 10 doubles x 8, and 8 for m_shares2. The expected
// buffer grows in wire order: the first set, then the second, with price, percent and eight values
// per point.
TEST(PacketsRiskChart, RiskChartReplyIs3396BytesInPointOrder) {
    Packets::Outgoing::RiskChartResult result;
    Bytes expected = replyHeader(32, 3396);
    for (int set = 0; set < 2; ++set) {
        auto& points = set == 0 ? result.m_points1 : result.m_points2;
        for (int i = 0; i < 21; ++i) {
            if (i == 20 && set == 1) {  // a point the calculation leaves alone goes out as zeros
                for (int k = 0; k < 10; ++k) expected.f64(0);
                continue;
            }
            // In the second set, i = 3 gives price 1103, percent -7 and, for d = 2, the value
            // 32.5, so a misplaced number shows.
            points[i].m_price = 100 + i + set * 1000;
            points[i].m_percent = i - 10;
            expected.f64(points[i].m_price).f64(points[i].m_percent);
            for (int d = 0; d < 8; ++d) {
                points[i].m_values[d] = i * 10 + d + set * 0.5;
                expected.f64(points[i].m_values[d]);
            }
        }
    }
    result.m_shares2 = -75;
    expected.f64(-75);
    std::vector<char> reply;
    result.serialize(reply, requestId());
    EXPECT_EQ(reply.size(), 3396u);
    EXPECT_EQ(reply, expected.data());

    Packets::Outgoing::RiskChartResult empty;
    // The vector still holds the first reply, so this also checks that serialize replaces the
    // content and does not append. The 421 doubles are 2 x 21 x 10 + 1.
    empty.serialize(reply, requestId());
    Bytes zeros = replyHeader(32, 3396);
    for (int k = 0; k < 421; ++k) zeros.f64(0);
    EXPECT_EQ(reply, zeros.data());
}

TEST(PacketsRiskChart, RiskTableReplyRowsTakeTheThreeColumns) {
    Packets::Outgoing::RiskTableResult noLevels;
    noLevels.m_midPrice = 101.5f;
    std::vector<char> reply;
    noLevels.serialize(reply, requestId());
    EXPECT_EQ(reply, Bytes().append(replyHeader(512, 36)).f32(101.5f).u32(0).data());

    Packets::Outgoing::RiskTableResult result;
    result.m_midPrice = 100;
    Bytes rows;
    for (int i = 0; i < 2; ++i) {
        // The result holds one list per column while the reply goes row by row, so entry i of the
        // three lists belongs to the same row.
        std::vector<VO::RiskTableResultItemVO>* columns[] = {&result.m_base, &result.m_volDown, &result.m_volUp};
        for (int c = 0; c < 3; ++c) {
            VO::RiskTableResultItemVO item;
            const double base = 100 * i + 10 * c;
            item.m_pnl = base + 1;
            item.m_delta = base + 2;
            item.m_gamma = base + 3;
            item.m_rho = base + 4;
            item.m_theta = base + 5;
            item.m_vega = base + 6;
            columns[c]->push_back(item);
        }
        // The measure is the outer loop: m_pnl for the three columns, then m_delta, and so on, so
        // row 1 begins 101, 111, 121, 102. Six measures x three columns x 8 bytes make 144 per
        // row, and 36 + 2 x 144 = 324.
        for (int measure = 1; measure <= 6; ++measure)
            for (int c = 0; c < 3; ++c) rows.f64(100 * i + 10 * c + measure);
    }
    result.serialize(reply, requestId());
    EXPECT_EQ(reply.size(), 36u + 2 * 144u);
    EXPECT_EQ(reply, Bytes().append(replyHeader(512, 324)).f32(100).u32(2).append(rows).data());
}

TEST(PacketsRiskChart, GreeksByExpirationReplyOfThreeRowsIs272Bytes) {
    Packets::Outgoing::GreeksByExpirationResult result;
    Bytes rows;
    for (int i = 0; i < 3; ++i) {
        VO::GreeksByExpirationVO row;
        const double b = 100 * i;
        // The fields are numbered in wire order, so the last row goes out as 201 to 210. Ten
        // doubles take 80 bytes, and 28 + 4 + 3 x 80 = 272.
        row.m_expiration = b + 1;
        row.m_dollarDelta = b + 2;
        row.m_delta = b + 3;
        row.m_gamma = b + 4;
        row.m_theta = b + 5;
        row.m_vega = b + 6;
        row.m_rho = b + 7;
        row.m_timeValue = b + 8;
        row.m_calls = b + 9;
        row.m_puts = b + 10;
        result.m_rows.push_back(row);
        for (int k = 1; k <= 10; ++k) rows.f64(b + k);
    }
    std::vector<char> reply;
    result.serialize(reply, requestId());
    EXPECT_EQ(reply.size(), 272u);
    EXPECT_EQ(reply, Bytes().append(replyHeader(513, 272)).u32(3).append(rows).data());

    // The two fields checked held 101 and 106, so the zeros come from reset and not from initial
    // values.
    result.m_rows[1].reset();
    EXPECT_EQ(result.m_rows[1].m_expiration, 0);
    EXPECT_EQ(result.m_rows[1].m_vega, 0);

    // No positions (a count of -1, say) still gets its 32-byte answer.
    Packets::Outgoing::GreeksByExpirationResult none;
    none.serialize(reply, requestId());
    EXPECT_EQ(reply, Bytes().append(replyHeader(513, 32)).u32(0).data());
}
