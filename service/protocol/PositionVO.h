#pragma once
#include <cstdint>

#include "service/protocol/BodyReader.h"
#include "service/protocol/RequestStream.h"

namespace VO {
namespace v3 {

// One option position of the portfolio requests, 74 bytes on the wire.
class PositionVO {
public:
    static constexpr std::size_t kWireSize = 74;

    void init(RequestStream& in);
    // False when the body ended inside the position.
    bool read(BodyReader& reader);

    std::int64_t m_id = 0;
    float m_strike = 0.0f;
    double m_expiration = 0.0;
    float m_volatility = 0.0f;
    float m_quantity = 0.0f;
    bool m_isPut = false;
    float m_dividendAmount = 0.0f;
    double m_dividendTime = 0.0;
    float m_interestRate = 0.0f;
    float m_costOfCarry = 0.0f;
    std::int32_t m_model = 0;
    double m_timeToExpiry = 0.0;
    float m_underlyingPrice = 0.0f;
    std::uint32_t m_reserved = 0;
    float m_basePrice = 0.0f;
    // Passed to the library as sent: it skips the American floor only for 1, and treats any
    // other non-zero value as non-standard in its model rule.
    std::int8_t m_nonStandard = 0;
};

}  // namespace v3
}  // namespace VO
