#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The 28-byte little-endian header at the start of every packet: u32 type, u32 version, u32
// total size (header included), 16 request-id bytes. Every offset and size of it is named here.
struct PacketHeader {
    static constexpr std::size_t kTypeOffset = 0;
    static constexpr std::size_t kVersionOffset = kTypeOffset + sizeof(std::uint32_t);
    static constexpr std::size_t kSizeOffset = kVersionOffset + sizeof(std::uint32_t);
    static constexpr std::size_t kRequestIdOffset = kSizeOffset + sizeof(std::uint32_t);
    static constexpr std::size_t kRequestIdSize = 16;
    static constexpr std::size_t kSize = kRequestIdOffset + kRequestIdSize;
    // The framing reads type, version and size first: enough to know the packet's length.
    static constexpr std::size_t kFramingSize = kRequestIdOffset;

    static constexpr std::uint32_t kProtocolVersion = 8;
    static constexpr std::uint32_t kMaxPacketSize = 5242880;

    std::uint32_t packetType = 0;
    std::uint32_t version = 0;
    std::uint32_t packetSize = 0;
    char requestId[kRequestIdSize] = {};
};

static_assert(PacketHeader::kSize == 28, "the wire header is 28 bytes");

// The size field of a packet (or of its first bytes), read as signed; 0 when it is shorter.
inline std::int32_t packetSizeField(const char* bytes, std::size_t length) {
    std::int32_t size = 0;
    if (length >= PacketHeader::kSizeOffset + sizeof size)
        std::memcpy(&size, bytes + PacketHeader::kSizeOffset, sizeof size);
    return size;
}

inline std::int32_t packetSizeField(const std::vector<char>& packet) {
    return packetSizeField(packet.data(), packet.size());
}
