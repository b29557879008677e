#include "service/protocol/PositionVO.h"

namespace VO {
namespace v3 {

void PositionVO::init(RequestStream& in) {
    BodyReader reader(in);
    read(reader);
}

bool PositionVO::read(BodyReader& r) {
    r.read(m_id);
    r.read(m_strike);
    r.read(m_expiration);
    r.read(m_volatility);
    r.read(m_quantity);
    r.readFlag(m_isPut);
    r.read(m_dividendAmount);
    r.read(m_dividendTime);
    r.read(m_interestRate);
    r.read(m_costOfCarry);
    r.read(m_model);
    r.read(m_timeToExpiry);
    // The wire puts the base price and the flag before the unused value and the underlying price.
    r.read(m_basePrice);
    r.read(m_nonStandard);
    r.read(m_reserved);
    r.read(m_underlyingPrice);
    return r.ok();
}

}  // namespace v3
}  // namespace VO
