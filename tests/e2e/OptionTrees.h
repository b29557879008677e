#pragma once
// Option trees of any shape for the real service: expiry blocks of strikes, written as one
// BUILD_OPTION_TREE (or BUILD_OPTION_TREEv3) packet with ids counted from the first (each
// strike's call, then its put).
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/StreamingClient.h"

namespace e2e {

// One expiry block: a date (month 0-based, as on the wire) and its strikes.
struct TreeBlock {
    std::uint16_t year;
    std::uint8_t month, day;
    std::vector<float> strikes;
};

inline std::vector<char> treePacket(const std::string& symbol, const std::string& root,
                                    const std::vector<TreeBlock>& blocks, long long firstId, bool v3 = false) {
    packets_test::Bytes b;
    b.f64(nowMs()).str(symbol).str(root).i32(static_cast<std::int32_t>(blocks.size()));
    long long id = firstId;
    for (const TreeBlock& block : blocks) {
        b.u16(block.year).u8(block.month).u8(block.day).i32(static_cast<std::int32_t>(block.strikes.size()));
        for (float strike : block.strikes) {
            if (v3)
                b.i64(id).i64(id + 1);
            else
                b.i32(static_cast<std::int32_t>(id)).i32(static_cast<std::int32_t>(id + 1));
            b.f32(strike).u8(0);
            id += 2;
        }
    }
    return packet(v3 ? 281 : 279, b);
}

// count strikes from 10.0, 0.5 apart.
inline std::vector<float> treeStrikes(int count) {
    std::vector<float> out;
    for (int s = 0; s < count; ++s) out.push_back(10.0f + 0.5f * static_cast<float>(s));
    return out;
}

// count blocks of consecutive local dates from tomorrow, each with strikesEach strikes.
inline std::vector<TreeBlock> dailyBlocks(int count, int strikesEach) {
    std::vector<TreeBlock> blocks;
    const std::time_t now = std::time(nullptr);
    for (int e = 0; e < count; ++e) {
        const std::time_t at = now + static_cast<std::time_t>(e + 1) * 86400;
        std::tm local{};
        localtime_r(&at, &local);
        blocks.push_back({static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon),
                          static_cast<std::uint8_t>(local.tm_mday), treeStrikes(strikesEach)});
    }
    return blocks;
}

}  // namespace e2e
