/*
 * Reads the calculator's inputs in wire order and writes the reply of named call and put values.
 * The reply's size is summed before anything is written, because the serializer sizes its buffer
 * once and puts that size in the header.
 */
#include "service/protocol/OptionCalculatorPackets.h"

#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketsSerializer.h"

namespace Packets {
namespace Incoming {

void OptionCalculatorDataPacket::Init(RequestStream& in) {
    BodyReader r(in);
    // The order of these calls is the wire layout, not the members' order; the put quote precedes
    // the call quote.
    r.read(m_european);
    r.read(m_expiryDate);
    r.read(m_daysToExpiry);
    r.read(m_strike);
    r.read(m_underlyingPrice);
    r.read(m_volatility);
    r.read(m_interestRate);
    r.read(m_costOfCarry);
    r.read(m_dividendAmount);
    r.read(m_firstDividendDate);
    r.read(m_dividendInterval);
    r.read(m_alternateDividendInterval);
    r.read(m_steps);
    r.read(m_valuationDate);
    r.read(m_putQuote);
    r.read(m_callQuote);
}

}  // namespace Incoming

namespace Outgoing {

void OptionCalculatorResult::serialize(std::vector<char>& reply, const std::vector<char>& requestId) const {
    // Rows named with 5 and 4 bytes give 32 + 25 + 24 = 81. A sum below what is written makes the
    // serializer throw.
    std::uint32_t size = kHeadSize;
    for (const auto& item : m_items) size += item.GetSize();

    PacketsSerializer s(reply, size);
    s.writeHeader(m_packetType, requestId, m_version);
    s.write<std::uint32_t>(static_cast<std::uint32_t>(m_items.size()));
    for (const auto& item : m_items) {
        s.writeString(item.m_name);
        s.write<double>(item.m_callValue);
        s.write<double>(item.m_putValue);
    }
}

}  // namespace Outgoing
}  // namespace Packets
