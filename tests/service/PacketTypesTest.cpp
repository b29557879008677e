/*
 * Looks up packet type names by raw number, so a renumbered or renamed type fails here. Numbers
 * without a name, such as 1889, must give "UNKNOWN".
 */
#include <gtest/gtest.h>

#include "service/protocol/PacketTypes.h"

TEST(PacketTypes, NamesIncludingTheOddSpellingAndUnknownValues) {
    const struct {
        std::uint32_t value;
        const char* name;
    } cases[] = {
        {0, "UNDEFINED_PACKET"},
        {16, "CALC_RISK_CHART_DATA"},
        {1794, "DOWNlOAD_VERSION"},
        {1872, "RISK_2D"},
        {2048, "RESET_DATA"},
        {9999, "TEST_PACKET"},
        {1889, "UNKNOWN"},
        {5000, "UNKNOWN"},
        {0xFFFFFFFFu, "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getPacketTypeName(static_cast<PACKET_TYPES>(c.value)), c.name) << c.value;
}
