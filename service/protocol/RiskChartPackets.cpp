/*
 * Decodes the bodies of the three single-underlying requests and encodes their replies. The order
 * of the read and write calls is the wire format; it differs from the order in which the members
 * are declared, so the members are no guide to it. Each reply settles its full size before the
 * first write, so a field added to a body needs the matching size constant changed with it.
 * Counted position lists all go through one helper.
 */
#include "service/protocol/RiskChartPackets.h"

#include <algorithm>
#include <exception>

#include "common/Logging.h"
#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketsSerializer.h"

namespace {

// Counted position lists reserve only what the rest of the body can hold.
void readPositions(BodyReader& r, std::uint64_t count, std::vector<VO::v3::PositionVO>& out) {
    r.readList(count, VO::v3::PositionVO::kWireSize, out,
               [](BodyReader& reader, VO::v3::PositionVO& p) { return p.read(reader); });
}

}  // namespace

namespace Packets {
namespace Incoming {

// A position list is read only when its count was read, so a body that gives no count leaves that
// list untouched. The count is set back to 0 in between so that the first list's length cannot
// carry over to the second.
void RiskChartDataPacket::init(RequestStream& in) {
    BodyReader r(in);
    try {
        r.readString(m_symbol);
        r.read(m_reserved3);
        r.read(m_reserved4);
        r.read(m_priceStep);
        r.read(m_reserved1);
        r.read(m_dayStep);
        r.read(m_reserved2);
        r.read(m_centerPrice);
        r.read(m_underlyingPrice);
        r.read(m_currentDate);
        r.read(m_startDate);
        r.read(m_shares1);
        r.read(m_shares2);
        r.readFlag(m_keepBasePrices);
        std::uint32_t count = 0;
        if (r.read(count)) readPositions(r, count, m_positions1);
        count = 0;
        if (r.read(count)) readPositions(r, count, m_positions2);
    } catch (const std::exception& e) {
        // The exception ends here and the caller is not told: fields read before it keep their
        // values, the later ones their defaults.
        LOG_ERROR << "RiskChartDataPacket exception: " << e.what();
    }
}

void RiskTableDataInputsPacket::init(RequestStream& in) {
    BodyReader r(in);
    r.readString(m_symbol);
    r.read(m_reserved);
    r.read(m_volShift);
    r.read(m_valuationDate);
    r.read(m_currentDate);
    r.read(m_underlyingPrice);
    r.read(m_centerPrice);
    r.read(m_shares);
    r.readFlag(m_keepBasePrices);
    std::uint32_t count = 0;
    // The levels are 4-byte floats on the wire, so their element size is sizeof(float), where a
    // position list passes kWireSize.
    if (r.read(count))
        r.readList(count, sizeof(float), m_priceLevels, [](BodyReader& reader, float& level) {
            return reader.read(level);
        });
    count = 0;
    if (r.read(count)) readPositions(r, count, m_positions);
}

void GreeksByExpirationPacket::init(RequestStream& in) {
    BodyReader r(in);
    r.readString(m_symbol);
    r.read(m_valuationDate);
    r.read(m_currentDate);
    r.read(m_underlyingPrice);
    r.read(m_centerPrice);
    r.read(m_reserved);
    std::int32_t count = 0;
    // This count is signed, unlike those of the other two requests. The test for a positive value
    // must come before the cast: -1 would turn into 18446744073709551615 positions.
    if (r.read(count) && count > 0) readPositions(r, static_cast<std::uint64_t>(count), m_positions);
}

}  // namespace Incoming

namespace Outgoing {

void RiskChartResult::serialize(std::vector<char>& reply, const std::vector<char>& requestId) const {
    PacketsSerializer s(reply, kPacketSize);
    s.writeHeader(m_packetType, requestId, m_version);
    // The whole first curve goes out before the second. Each point is 10 doubles, so the two
    // curves take 2 x 21 x 10 x 8 = 3,360 bytes of the fixed size.
    for (const auto* points : {&m_points1, &m_points2}) {
        for (const auto& p : *points) {
            s.write<double>(p.m_price);
            s.write<double>(p.m_percent);
            for (double v : p.m_values) s.write<double>(v);
        }
    }
    s.write<double>(m_shares2);
}

void RiskTableResult::serialize(std::vector<char>& reply, const std::vector<char>& requestId) const {
    // The three columns are of equal length; a shorter one would otherwise be read past its end.
    const std::size_t rows = std::min({m_base.size(), m_volDown.size(), m_volUp.size()});
    // Uses the same row count as the loop below, so the size and the written rows agree. Ten rows
    // add 10 x 144 = 1,440 bytes to the head.
    const std::uint32_t size = static_cast<std::uint32_t>(kHeadSize + rows * kRowSize);

    PacketsSerializer s(reply, size);
    s.writeHeader(m_packetType, requestId, m_version);
    s.write<float>(m_midPrice);
    s.write<std::uint32_t>(static_cast<std::uint32_t>(rows));
    for (std::size_t i = 0; i < rows; ++i) {
        // A row is grouped by value, not by column: the three profits first (base, down, up), then
        // the three deltas, and so on. The order of this array sets the order within each group.
        const VO::RiskTableResultItemVO* columns[3] = {&m_base[i], &m_volDown[i], &m_volUp[i]};
        for (const auto* c : columns) s.write<double>(c->m_pnl);
        for (const auto* c : columns) s.write<double>(c->m_delta);
        for (const auto* c : columns) s.write<double>(c->m_gamma);
        for (const auto* c : columns) s.write<double>(c->m_rho);
        for (const auto* c : columns) s.write<double>(c->m_theta);
        for (const auto* c : columns) s.write<double>(c->m_vega);
    }
}

void GreeksByExpirationResult::serialize(std::vector<char>& reply, const std::vector<char>& requestId) const {
    const std::uint32_t size = static_cast<std::uint32_t>(kHeadSize + m_rows.size() * kRowSize);

    PacketsSerializer s(reply, size);
    s.writeHeader(m_packetType, requestId, m_version);
    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_rows.size()));
    // Ten doubles a row, 80 bytes, in an order of their own; calls and puts are written as doubles
    // too.
    for (const auto& row : m_rows) {
        s.write<double>(row.m_expiration);
        s.write<double>(row.m_dollarDelta);
        s.write<double>(row.m_delta);
        s.write<double>(row.m_gamma);
        s.write<double>(row.m_theta);
        s.write<double>(row.m_vega);
        s.write<double>(row.m_rho);
        s.write<double>(row.m_timeValue);
        s.write<double>(row.m_calls);
        s.write<double>(row.m_puts);
    }
}

}  // namespace Outgoing
}  // namespace Packets
