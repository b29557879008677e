#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "service/protocol/PacketHeader.h"

// Write cursor of one packet: sized once, then filled in place from its start.
class PacketsSerializer {
public:
    PacketsSerializer(std::vector<char>& buffer, unsigned int size) : m_buffer(buffer), m_position(0) {
        m_buffer.resize(size);
    }

    template <class T>
    void write(T value) {
        static_assert(std::is_arithmetic<T>::value, "write takes numbers; use writeString or writeBytes");
        writeBytes(&value, sizeof value);
    }

    // A u32 byte length followed by the bytes.
    void writeString(const std::string& s) {
        write<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
        writeBytes(s.data(), s.size());
    }

    // The request-id bytes; a shorter id is padded with zeros, a longer one cut.
    void writeRequestId(const std::vector<char>& id) {
        char bytes[PacketHeader::kRequestIdSize] = {};
        if (!id.empty()) std::memcpy(bytes, id.data(), std::min(id.size(), sizeof bytes));
        writeBytes(bytes, sizeof bytes);
    }

    // The header: type, version (0 in every packet the service writes), the packet size given
    // to the constructor, the id.
    void writeHeader(std::uint32_t packetType, const std::vector<char>& requestId, std::uint32_t version = 0) {
        write<std::uint32_t>(packetType);
        write<std::uint32_t>(version);
        write<std::uint32_t>(static_cast<std::uint32_t>(m_buffer.size()));
        writeRequestId(requestId);
    }

    void writeBytes(const void* data, std::size_t n) {
        if (n > m_buffer.size() - m_position)
            throw std::logic_error("PacketsSerializer: write past the packet size");
        if (n) std::memcpy(m_buffer.data() + m_position, data, n);
        m_position += n;
    }

    std::uint64_t position() const { return m_position; }

private:
    std::vector<char>& m_buffer;
    std::uint64_t m_position;
};
