/*
 * Checks the option calculator request and its reply at byte level. Requests are one full body
 * with a varying number of bytes cut from its end, decoded into memory filled with garbage so that
 * a member without a default becomes visible. Replies are serialized and compared with bytes built
 * by hand, header included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "service/protocol/OptionCalculatorPackets.h"
#include "tests/service/PacketsTestBytes.h"

using namespace packets_test;
using Packets::Incoming::OptionCalculatorDataPacket;

namespace {

// The order here is the wire order, which differs from the order of the expected arrays below. The
// sizes add up to 106 bytes, and the cuts in the table count back from that.
Bytes fullBody() {
    Bytes b;
    b.u16(1).f64(1.8e12).i32(30).f64(105).f64(100).f64(25).f64(0.05).f64(0.03).f64(0.5).f64(1.75e12).i32(-1)
        .i32(91).i32(200).f64(1.7e12).f64(2.5).f64(3.5);
    return b;
}

// Decodes into storage full of garbage, so members the reader leaves alone show what they start as.
struct Decoded {
    alignas(OptionCalculatorDataPacket) unsigned char storage[sizeof(OptionCalculatorDataPacket)];
    OptionCalculatorDataPacket* p;
    explicit Decoded(const Bytes& body) {
        std::memset(storage, 0xAB, sizeof storage);
        // There are no parentheses after the type on purpose: with them the object could be zeroed
        // first, which would hide a member that has no default of its own.
        p = new (storage) OptionCalculatorDataPacket;
        PacketStream ps(body);
        p->Init(ps.stream());
    }
    // Placement new needs an explicit destructor call; the storage itself goes away with this
    // struct.
    ~Decoded() { p->~OptionCalculatorDataPacket(); }
};

}  // namespace

TEST(PacketsOptionCalculator, RequestFieldsInWireOrderAndShortBodiesGiveZeros) {
    ASSERT_EQ(fullBody().size(), 106u);
    const struct {
        const char* name;
        std::size_t cut;  // bytes cut off the full body
        // expected: european, days, interval, alternate, steps, then the f64 in declaration order
        std::uint16_t european;
        std::int32_t ints[4];
        double doubles[11];
    } cases[] = {
        {"whole body", 0, 1, {30, -1, 91, 200}, {1.8e12, 1.75e12, 105, 100, 25, 0.05, 0.03, 0.5, 1.7e12, 2.5, 3.5}},
        {"empty body", 106, 0, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ends inside the days", 106 - 13, 1, {0, 0, 0, 0}, {1.8e12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ends before the steps", 28, 1, {30, -1, 91, 0}, {1.8e12, 1.75e12, 105, 100, 25, 0.05, 0.03, 0.5, 0, 0, 0}},
        {"call quote cut short", 1, 1, {30, -1, 91, 200}, {1.8e12, 1.75e12, 105, 100, 25, 0.05, 0.03, 0.5, 1.7e12, 2.5, 0}},
    };
    for (const auto& c : cases) {
        Bytes body = fullBody();
        body.cut(c.cut);
        Decoded d(body);
        const OptionCalculatorDataPacket& p = *d.p;
        EXPECT_EQ(p.m_european, c.european) << c.name;
        const std::int32_t ints[] = {p.m_daysToExpiry, p.m_dividendInterval, p.m_alternateDividendInterval, p.m_steps};
        const double doubles[] = {p.m_expiryDate,      p.m_firstDividendDate, p.m_strike,      p.m_underlyingPrice,
                                  p.m_volatility,      p.m_interestRate,      p.m_costOfCarry, p.m_dividendAmount,
                                  p.m_valuationDate,   p.m_putQuote,          p.m_callQuote};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ints[i], c.ints[i]) << c.name << " int " << i;
        for (int i = 0; i < 11; ++i) EXPECT_EQ(doubles[i], c.doubles[i]) << c.name << " f64 " << i;
    }
}

TEST(PacketsOptionCalculator, EmptyResultIs32BytesWithCountZero) {
    Packets::Outgoing::OptionCalculatorResult result;
    // Starts longer than the result and filled with 'x', so serialize has to shrink the vector to
    // 28 + 4 = 32 bytes and overwrite the old content.
    std::vector<char> reply(500, 'x');
    result.serialize(reply, requestId());
    EXPECT_EQ(reply, Bytes().append(replyHeader(1025, 32)).u32(0).data());
}

TEST(PacketsOptionCalculator, SixStandardRowsByteForByte) {
    const char* names[] = {"Theoretical Value", "Delta", "Gamma", "Theta", "Vega", "Rho"};
    Packets::Outgoing::OptionCalculatorResult result;
    Bytes rows;
    for (int i = 0; i < 6; ++i) {
        result.m_items.emplace_back(names[i], 1.0 + i, -2.0 - i);
        rows.str(names[i]).f64(1.0 + i).f64(-2.0 - i);
    }
    // A row is a 4-byte length, the name and two f64, so "Theoretical Value" takes 4 + 17 + 16 =
    // 37. The six names have 39 characters, which gives 32 + 6 x 20 + 39 = 191 bytes for the
    // reply.
    EXPECT_EQ(result.m_items[0].GetSize(), 37u);
    std::vector<char> reply;
    result.serialize(reply, requestId());
    EXPECT_EQ(reply.size(), 191u);
    EXPECT_EQ(reply, Bytes().append(replyHeader(1025, 191)).u32(6).append(rows).data());
}
