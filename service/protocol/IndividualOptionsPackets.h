#pragma once
// Requests 278 (version 2) and 280 (version 3): one quote time and the stock blocks of the
// underlyings the client watches, each with its options grouped by expiry.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/protocol/BodyReader.h"
#include "service/protocol/RequestStream.h"

namespace VO {

class InidividualOptionDataVO {
public:
    static constexpr std::size_t kWireSize = 29;

    void init(RequestStream& in);
    // False when the body ended inside the option.
    bool read(BodyReader& reader);

    std::int64_t m_id = 0;
    float m_strike = 0.0f;
    float m_ask = 0.0f;
    float m_bid = 0.0f;
    double m_volatility = 0.0;  // percent
    bool m_isPut = false;
};

struct IndividualOptionsByExpirationsVO {
    double m_expiration = 0.0;
    std::vector<InidividualOptionDataVO> m_options;
};

struct StockIndividualOptionsDataVO {
    float m_price = 0.0f;
    float m_bid = 0.0f;
    std::uint32_t m_reserved1 = 0;
    float m_ask = 0.0f;
    std::uint32_t m_reserved2 = 0;
    std::uint32_t m_reserved3 = 0;
    float m_last = 0.0f;
    std::uint32_t m_reserved4 = 0;
    std::vector<IndividualOptionsByExpirationsVO> m_expirations;
};

namespace v3 {

class InidividualOptionDataVO {
public:
    static constexpr std::size_t kWireSize = 25;

    void init(RequestStream& in);
    bool read(BodyReader& reader);

    std::int64_t m_id = 0;
    float m_strike = 0.0f;
    float m_ask = 0.0f;
    float m_bid = 0.0f;
    float m_volatility = 0.0f;  // percent
    bool m_isPut = false;
};

struct IndividualOptionsByExpirationsVO {
    double m_expiration = 0.0;
    std::vector<InidividualOptionDataVO> m_options;
};

struct StockIndividualOptionsDataVO {
    float m_price = 0.0f;
    float m_bid = 0.0f;
    float m_ask = 0.0f;
    float m_last = 0.0f;
    std::vector<IndividualOptionsByExpirationsVO> m_expirations;
};

}  // namespace v3
}  // namespace VO

namespace Packets {
namespace Incoming {

namespace v2 {

class CalculateIndividualOptionTheosAndGreeksPacket {
public:
    void init(RequestStream& in);

    double m_time = 0.0;
    std::map<std::pair<std::string, std::string>, VO::StockIndividualOptionsDataVO> m_stocks;
};

}  // namespace v2

namespace v3 {

class CalculateIndividualOptionTheosAndGreeksPacket {
public:
    void init(RequestStream& in);

    double m_time = 0.0;
    std::map<std::pair<std::string, std::string>, VO::v3::StockIndividualOptionsDataVO> m_stocks;
};

}  // namespace v3

}  // namespace Incoming
}  // namespace Packets
