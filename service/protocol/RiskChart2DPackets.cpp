/*
 * Decodes the inputs of the risk chart and encodes its result. The input side reads the general
 * settings, then the stocks, each with its prices, positions and skew quotes, and last the
 * volatility shifts; client counts are bounded by the bytes that remain. The output side computes
 * the exact packet size first and then writes the same sections in the same order, so packetSize
 * and serialize must be changed together.
 */
#include "service/protocol/RiskChart2DPackets.h"

#include <algorithm>
#include <limits>

#include <boost/make_shared.hpp>

#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketsSerializer.h"

namespace {

constexpr std::size_t kStockMinBytes = 45;
// Must equal the bytes taken by the five reads of a point in readSkewQuotes, since surplus points
// are skipped by this size.
constexpr std::size_t kSkewPointBytes = 40;
constexpr std::size_t kStoredSkewPoints = 5;

void readSkewQuotes(BodyReader& r, VO::RiskChart::PerStockInfo& stock) {
    double key = 0.0;
    if (!r.read(key)) return;
    // A zero key closes the list and is not stored itself.
    while (key != 0.0) {
        std::uint8_t count = 0;
        if (!r.read(count)) return;
        std::array<VO::RiskChart::v3::SkewPoint, kStoredSkewPoints> points{};
        for (unsigned i = 0; i < count && !r.atEnd(); ++i) {
            if (i >= kStoredSkewPoints) {
                // Surplus points still have to be stepped over, or their bytes would be taken for
                // the next key. A count of 7 stores five points and skips 2 * 40 = 80 bytes.
                r.skip(kSkewPointBytes);
                continue;
            }
            VO::RiskChart::v3::SkewPoint p;
            r.read(p.m_callQuote1);
            r.read(p.m_callQuote2);
            r.read(p.m_strike);
            r.read(p.m_putQuote1);
            r.read(p.m_putQuote2);
            if (r.ok()) points[i] = p;  // a point cut short is dropped
        }
        // With fewer than five points the remaining slots keep their initial values. A repeated
        // key replaces the earlier points.
        stock.m_skewQuotes[key] = points;
        if (!r.read(key)) return;
    }
}

void readStock(BodyReader& r, VO::RiskChart::PerStockInfo& stock) {
    // No result is checked here: once the body ends, the later reads leave their members alone,
    // and the caller still keeps the partly filled stock.
    r.readString(stock.m_symbol);
    r.readString(stock.m_reservedText);
    r.read(stock.m_rangeMultiplier);
    r.read(stock.m_price);
    r.read(stock.m_shares);
    r.readFlag(stock.m_keepBasePrices);
    std::uint32_t count = 0;
    if (r.read(count))
        r.readList(count, sizeof(double), stock.m_prices, [](BodyReader& reader, double& price) {
            return reader.read(price);
        });
    count = 0;
    if (r.read(count))
        r.readList(count, VO::v3::PositionVO::kWireSize, stock.m_positions,
                   [](BodyReader& reader, VO::v3::PositionVO& p) { return p.read(reader); });
    readSkewQuotes(r, stock);
}

}  // namespace

namespace Packets {
namespace Incoming {

void RiskChart2DInputsPacket::init(RequestStream& in) {
    BodyReader r(in);
    r.read(m_perStrikeSwitch);
    r.read(m_fitSwitch);
    r.read(m_rangePercent);
    r.read(m_stepMode);
    r.read(m_volatility);
    r.read(m_centerPrice);
    r.read(m_targetDate);
    r.read(m_currentDate);
    r.read(m_shiftSwitch);
    // A negative count reserves nothing and skips the loop. A count of 1000000 with 450 bytes left
    // reserves room for 450 / 45 = 10 stocks.
    std::int32_t stockCount = 0;
    r.read(stockCount);

    // The count is the client's; the body's end bounds the loop.
    m_stocks.reserve(std::min<std::size_t>(stockCount > 0 ? static_cast<std::size_t>(stockCount) : 0,
                                           r.capacityFor(kStockMinBytes)));
    for (std::int32_t i = 0; i < stockCount && !r.atEnd(); ++i) {
        auto stock = boost::make_shared<VO::RiskChart::PerStockInfo>();
        readStock(r, *stock);
        m_stocks.push_back(stock);
    }

    for (;;) {
        double key = 0.0;
        double shift = 0.0;
        r.read(key);
        r.read(shift);
        if (!r.ok()) break;  // a pair cut short is dropped
        // The shift is read even when the switch is 0, to keep the position right, but 0.0 is
        // stored in its place. The pair with key 0.0 is stored too, before it ends the loop.
        m_volShifts[key] = m_shiftSwitch == 0 ? 0.0 : shift;
        if (key == 0.0) break;
    }
}

}  // namespace Incoming

namespace Outgoing {

// Entry i names the curve sent in place i: place 4 carries curve 5 and place 6 carries curve 18.
// Each index from 0 to 23 appears once, so no curve is lost or sent twice. The per-strike records
// use the same order.
const std::array<int, RiskChart2DResult::kCurves> RiskChart2DResult::kWireOrder = {
    0, 1, 2, 3, 5, 4, 18, 19, 20, 21, 23, 22, 6, 12, 7, 13, 8, 14, 9, 15, 11, 17, 10, 16};

namespace {

constexpr std::uint64_t kCountBytes = sizeof(std::uint32_t);  // a count, or the length of a name
constexpr std::uint64_t kValueBytes = sizeof(double);
// A row of the greeks by expiration: the expiry and seven f64, the two i32 counts, the vega.
constexpr std::uint64_t kGreeksRowBytes = 9 * sizeof(double) + 2 * sizeof(std::int32_t);
constexpr std::uint64_t kPerStrikeBytes = RiskChart2DResult::kCurves * sizeof(double);

static_assert(kGreeksRowBytes == 80 && kPerStrikeBytes == 192, "the reply's row sizes");

}  // namespace

// Adds up in 64 bits so that serialize can compare the true total with the 32-bit size field. An
// empty result takes 28 + 5 * 4 = 48 bytes; a strike set with a 3-byte name and two strikes adds 8
// + 3 + 16 = 27.
std::uint64_t RiskChart2DResult::packetSize() const {
    std::uint64_t size = PacketHeader::kSize + kCountBytes;
    for (const auto& curve : m_curves) size += kValueBytes * curve.size();
    size += kCountBytes + kGreeksRowBytes * m_greeksByExpiration.size();
    size += kCountBytes;
    for (const auto& entry : m_stockCurves) {
        size += kCountBytes + entry.first.size();
        for (const auto& values : entry.second) size += kValueBytes * values.size();
    }
    size += kCountBytes;
    for (const auto& set : m_strikeSets) size += 2 * kCountBytes + set.first.size() + kValueBytes * set.second.size();
    size += kCountBytes;
    for (const auto& list : m_perStrike)
        size += 2 * kCountBytes + list.first.size() + kPerStrikeBytes * list.second.size();
    return size;
}

bool RiskChart2DResult::serialize(std::vector<char>& reply, const std::vector<char>& requestId) const {
    // Checked before the serializer resizes the buffer, so on false the reply is left as it was.
    const std::uint64_t size = packetSize();
    if (size > std::numeric_limits<std::uint32_t>::max()) return false;

    PacketsSerializer s(reply, static_cast<std::uint32_t>(size));
    s.writeHeader(m_packetType, requestId, m_version);

    // One count stands for all the curves, so they must be as long as the first for a reader to
    // split them.
    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_curves[0].size()));
    for (int k : kWireOrder)
        for (double v : m_curves[k]) s.write<double>(v);

    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_greeksByExpiration.size()));
    // The explicit types fix each field's width on the wire; together they must come to
    // kGreeksRowBytes.
    for (const auto& row : m_greeksByExpiration) {
        const GREEKS_BY_EXP& g = row.second;
        s.write<double>(row.first);
        s.write<double>(g.m_dollarDelta);
        s.write<double>(g.m_delta);
        s.write<double>(g.m_gamma);
        s.write<double>(g.m_timeValue);
        s.write<double>(g.m_rho);
        s.write<double>(g.m_theta);
        s.write<double>(g.m_contracts);
        s.write<std::int32_t>(g.m_calls);
        s.write<std::int32_t>(g.m_puts);
        s.write<double>(g.m_vega);
    }

    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_stockCurves.size()));
    for (const auto& entry : m_stockCurves) {
        s.writeString(entry.first);
        // These values follow the name with no count of their own.
        for (const auto& values : entry.second)
            for (double v : values) s.write<double>(v);
    }

    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_strikeSets.size()));
    for (const auto& set : m_strikeSets) {
        s.writeString(set.first);
        s.write<std::uint32_t>(static_cast<std::uint32_t>(set.second.size()));
        for (double strike : set.second) s.write<double>(strike);
    }

    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_perStrike.size()));
    for (const auto& list : m_perStrike) {
        s.writeString(list.first);
        s.write<std::uint32_t>(static_cast<std::uint32_t>(list.second.size()));
        // A record is always 24 values, so the list's count alone tells its length: 3 records take
        // 576 bytes.
        for (const PER_STRIKE& record : list.second)
            for (int k : kWireOrder) s.write<double>(record.m_values[k]);
    }
    return true;
}

}  // namespace Outgoing
}  // namespace Packets
