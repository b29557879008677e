#pragma once
// Requests 1024 and 1026 (one 106-byte body), the reply 1025 of named call/put rows and the size
// of the reply 1027, which its handler writes.
#include <cstdint>
#include <string>
#include <vector>

#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketTypes.h"
#include "service/protocol/RequestStream.h"

namespace Packets {
namespace Incoming {

class OptionCalculatorDataPacket {
public:
    void Init(RequestStream& in);

    // Members start at zero so that a short body leaves zeros, not garbage.
    std::uint16_t m_european = 0;
    std::int32_t m_daysToExpiry = 0;
    std::int32_t m_dividendInterval = 0;  // -1: take m_alternateDividendInterval
    std::int32_t m_alternateDividendInterval = 0;
    std::int32_t m_steps = 0;
    double m_expiryDate = 0.0;
    double m_firstDividendDate = 0.0;
    double m_strike = 0.0;
    double m_underlyingPrice = 0.0;
    double m_volatility = 0.0;  // percent
    double m_interestRate = 0.0;
    double m_costOfCarry = 0.0;
    double m_dividendAmount = 0.0;
    double m_valuationDate = 0.0;
    double m_putQuote = 0.0;
    double m_callQuote = 0.0;
};

}  // namespace Incoming
}  // namespace Packets

namespace VO {

class OptionCalculatorResultItem {
public:
    OptionCalculatorResultItem(const std::string& name, double callValue, double putValue)
        : m_name(name), m_callValue(callValue), m_putValue(putValue) {}

    // A row besides its name's bytes: the u32 name length, the two f64 values.
    static constexpr unsigned int kFixedSize = sizeof(std::uint32_t) + 2 * sizeof(double);

    // The bytes of this row on the wire.
    unsigned int GetSize() const { return kFixedSize + static_cast<unsigned int>(m_name.size()); }

    std::string m_name;
    double m_callValue;
    double m_putValue;
};

}  // namespace VO

namespace Packets {
namespace Outgoing {

class OptionCalculatorResult {
public:
    // The header and the u32 row count, before the rows.
    static constexpr std::uint32_t kHeadSize = PacketHeader::kSize + sizeof(std::uint32_t);

    OptionCalculatorResult() = default;
    virtual ~OptionCalculatorResult() = default;

    void serialize(std::vector<char>& reply, const std::vector<char>& requestId) const;

    std::uint32_t m_packetType = OPTION_CALCULATOR_RESULT;
    std::uint32_t m_version = 0;
    std::vector<VO::OptionCalculatorResultItem> m_items;
};

// IMPLIED_VOLATILITY_RESULT (1027): the header and the f64 volatility in percent.
constexpr std::uint32_t kImpliedVolatilityResultSize = PacketHeader::kSize + sizeof(double);

}  // namespace Outgoing
}  // namespace Packets
