#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The 28-byte little-endian header at the start of every packet.
struct PacketHeader {
    static constexpr std::size_t kSize = 28;
    static constexpr std::size_t kRequestIdSize = 16;
    static constexpr std::uint32_t kProtocolVersion = 8;
    static constexpr std::uint32_t kMaxPacketSize = 5242880;

    std::uint32_t packetType = 0;
    std::uint32_t version = 0;
    std::uint32_t packetSize = 0;
    char requestId[kRequestIdSize] = {};
};

// The size field (bytes 8 to 11) of a packet, read as signed; 0 when the packet is shorter.
inline std::int32_t packetSizeField(const std::vector<char>& packet) {
    std::int32_t size = 0;
    if (packet.size() >= 12) std::memcpy(&size, packet.data() + 8, sizeof size);
    return size;
}
