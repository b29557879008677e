#pragma once
// The portfolio requests on one underlying: risk chart (16, answered with 32), risk table (512)
// and greeks by expiration (513), with their replies.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketTypes.h"
#include "service/protocol/PositionVO.h"
#include "service/protocol/RequestStream.h"

namespace VO {

struct ChartDataPoints {
    double m_price = 0.0;
    double m_percent = 0.0;
    std::array<double, 8> m_values{};  // at the start date plus 0 to 7 day steps
};

struct GreeksVO {
    double m_delta = 0.0;
    double m_vega = 0.0;
    double m_gamma = 0.0;
    double m_theta = 0.0;
    double m_rho = 0.0;
};

struct RiskTableResultItemVO : GreeksVO {
    double m_pnl = 0.0;
};

struct RiskTableDataInputsVO {
    std::string m_symbol;
    std::uint8_t m_reserved = 0;
    float m_volShift = 0.0f;
    double m_valuationDate = 0.0;
    double m_currentDate = 0.0;
    float m_underlyingPrice = 0.0f;
    float m_shares = 0.0f;
    float m_centerPrice = 0.0f;
    std::vector<float> m_priceLevels;
    std::vector<v3::PositionVO> m_positions;
    bool m_keepBasePrices = false;
};

class GreeksByExpirationVO {
public:
    void reset() { *this = GreeksByExpirationVO(); }

    double m_vega = 0.0;
    double m_theta = 0.0;
    double m_rho = 0.0;
    double m_delta = 0.0;
    double m_gamma = 0.0;
    double m_timeValue = 0.0;
    double m_dollarDelta = 0.0;
    double m_calls = 0.0;
    double m_puts = 0.0;
    double m_expiration = 0.0;
};

}  // namespace VO

namespace Packets {
namespace Incoming {

class RiskChartDataPacket {
public:
    void init(RequestStream& in);

    std::string m_symbol;
    double m_priceStep = 0.0;
    double m_reserved1 = 0.0;
    std::int32_t m_dayStep = 0;
    double m_centerPrice = 0.0;
    double m_reserved2 = 0.0;
    double m_underlyingPrice = 0.0;
    double m_shares1 = 0.0;
    double m_shares2 = 0.0;
    double m_currentDate = 0.0;
    double m_startDate = 0.0;
    std::vector<VO::v3::PositionVO> m_positions1;
    std::vector<VO::v3::PositionVO> m_positions2;
    std::uint8_t m_reserved3 = 0;
    std::uint8_t m_reserved4 = 0;
    bool m_keepBasePrices = false;
};

class RiskTableDataInputsPacket : public VO::RiskTableDataInputsVO {
public:
    void init(RequestStream& in);
};

class GreeksByExpirationPacket {
public:
    void init(RequestStream& in);

    std::string m_symbol;
    double m_valuationDate = 0.0;
    double m_currentDate = 0.0;
    float m_underlyingPrice = 0.0f;
    float m_centerPrice = 0.0f;
    std::uint32_t m_reserved = 0;
    std::vector<VO::v3::PositionVO> m_positions;
};

}  // namespace Incoming

namespace Outgoing {

class RiskChartResult {
public:
    // The header, two curves of 21 points of 10 f64, the shares f64: 3,396 bytes.
    static constexpr std::uint32_t kPacketSize = PacketHeader::kSize + 2 * 21 * 10 * sizeof(double) + sizeof(double);

    void serialize(std::vector<char>& reply, const std::vector<char>& requestId) const;

    std::uint32_t m_packetType = OPTIONS_CALCULATION_RESULT;
    std::uint32_t m_version = 0;
    std::array<VO::ChartDataPoints, 21> m_points1{};
    std::array<VO::ChartDataPoints, 21> m_points2{};
    double m_shares2 = 0.0;
};

class RiskTableResult {
public:
    // The header, the f32 mid price and the u32 row count, before the rows.
    static constexpr std::size_t kHeadSize = PacketHeader::kSize + sizeof(float) + sizeof(std::uint32_t);
    // One row: three columns of six f64.
    static constexpr std::size_t kRowSize = 3 * 6 * sizeof(double);

    void serialize(std::vector<char>& reply, const std::vector<char>& requestId) const;

    std::uint32_t m_packetType = RISK_TABLE_INPUT_DATA;
    std::uint32_t m_version = 0;
    std::vector<VO::RiskTableResultItemVO> m_base;     // own volatility
    std::vector<VO::RiskTableResultItemVO> m_volDown;  // volatility x (1 - shift)
    std::vector<VO::RiskTableResultItemVO> m_volUp;    // volatility x (1 + shift)
    float m_midPrice = 0.0f;
};

class GreeksByExpirationResult {
public:
    // The header and the u32 row count, before the rows.
    static constexpr std::size_t kHeadSize = PacketHeader::kSize + sizeof(std::uint32_t);
    // One row: ten f64.
    static constexpr std::size_t kRowSize = 10 * sizeof(double);

    void serialize(std::vector<char>& reply, const std::vector<char>& requestId) const;

    std::uint32_t m_packetType = GREEKS_BY_EXPIRATION;
    std::uint32_t m_version = 0;
    std::vector<VO::GreeksByExpirationVO> m_rows;
};

}  // namespace Outgoing
}  // namespace Packets
