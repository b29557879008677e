#pragma once
// RISK_2D (1872): a portfolio over several underlyings, answered with 24 risk curves, the
// greeks by expiration, per-stock curves and, when asked, per-strike values.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "service/protocol/KeyOrder.h"
#include "service/protocol/PacketTypes.h"
#include "service/protocol/PositionVO.h"
#include "service/protocol/RequestStream.h"

namespace VO {
namespace RiskChart {
namespace v3 {

struct SkewPoint {
    double m_reserved1 = 0.0;
    double m_reserved2 = 0.0;
    double m_callQuote1 = 0.0;
    double m_callQuote2 = 0.0;
    double m_strike = 0.0;
    double m_putQuote1 = 0.0;
    double m_putQuote2 = 0.0;
};

}  // namespace v3

// Maps and sets keyed by the client's expiry keys and strikes: NaN sorts after every number.
using ::KeyLess;

struct PerStockInfo {
    std::string m_symbol;
    std::string m_reservedText;
    std::int32_t m_shares = 0;
    double m_rangeMultiplier = 1.0;
    double m_price = 0.0;
    std::map<double, std::array<v3::SkewPoint, 5>, KeyLess> m_skewQuotes;
    std::vector<VO::v3::PositionVO> m_positions;
    std::vector<double> m_prices;
    bool m_keepBasePrices = false;
};

}  // namespace RiskChart
}  // namespace VO

namespace Packets {
namespace Incoming {

class RiskChart2DInputsPacket {
public:
    void init(RequestStream& in);

    std::int32_t m_perStrikeSwitch = 0;
    std::int32_t m_fitSwitch = 0;
    double m_centerPrice = 0.0;
    double m_volatility = 0.0;
    double m_targetDate = 0.0;
    double m_currentDate = 0.0;
    std::uint8_t m_shiftSwitch = 0;
    std::int32_t m_rangePercent = 10;
    std::int32_t m_stepMode = 2;
    std::vector<boost::shared_ptr<VO::RiskChart::PerStockInfo>> m_stocks;
    std::map<double, double, VO::RiskChart::KeyLess> m_volShifts;
};

}  // namespace Incoming

namespace Outgoing {

struct GREEKS_BY_EXP {
    double m_timeValue = 0.0;
    double m_contracts = 0.0;
    std::int32_t m_calls = 0;
    std::int32_t m_puts = 0;
    double m_gamma = 0.0;
    double m_delta = 0.0;
    double m_theta = 0.0;
    double m_vega = 0.0;
    double m_rho = 0.0;
    double m_dollarDelta = 0.0;
};

// Value k is curve k at one strike.
struct PER_STRIKE {
    std::array<double, 24> m_values{};
};

class RiskChart2DResult {
public:
    static constexpr int kCurves = 24;
    // Curve index k of each wire position.
    static const std::array<int, kCurves> kWireOrder;

    // The packet size in 64 bits, computed from the data serialize writes.
    std::uint64_t packetSize() const;
    // False, with the reply untouched, when the packet's size would not fit its 32-bit field.
    // A packet above the packet limit is written all the same.
    bool serialize(std::vector<char>& reply, const std::vector<char>& requestId) const;

    std::uint32_t m_packetType = RISK_2D;
    std::uint32_t m_version = 0;
    std::array<std::vector<double>, kCurves> m_curves;
    std::vector<std::pair<std::string, std::vector<std::vector<double>>>> m_stockCurves;
    std::vector<std::pair<std::string, std::set<double, VO::RiskChart::KeyLess>>> m_strikeSets;
    std::vector<std::pair<std::string, std::vector<PER_STRIKE>>> m_perStrike;
    std::map<double, GREEKS_BY_EXP, VO::RiskChart::KeyLess> m_greeksByExpiration;
};

}  // namespace Outgoing
}  // namespace Packets
