#pragma once
// Records the request handlers hand to the bridge.
#include <cstdint>
#include <string>

namespace VO {

// One strike of a version-2 option tree: the call and put ids and the expiry of their block.
struct OptionDescriptionVO {
    std::int32_t m_callId = 0;
    std::int32_t m_putId = 0;
    std::uint16_t m_year = 0;
    std::uint8_t m_month = 0;  // 0 for January
    std::uint8_t m_day = 0;
    float m_strike = 0.0f;
    std::uint8_t m_nonStandard = 0;
};

namespace v3 {

// The same with 64-bit ids.
struct OptionDescriptionVO {
    std::int64_t m_callId = 0;
    std::int64_t m_putId = 0;
    std::uint16_t m_year = 0;
    std::uint8_t m_month = 0;
    std::uint8_t m_day = 0;
    float m_strike = 0.0f;
    std::int8_t m_nonStandard = 0;
};

}  // namespace v3

// One component of a non-standard deliverable, as read.
struct DeliveryItemVO {
    std::string m_symbol;
    double m_quantity = 0.0;
};

}  // namespace VO
