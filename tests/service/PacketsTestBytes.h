/*
 * Shared helpers that form request bytes, decode them and give the header expected on a reply. A
 * test chains calls on Bytes and hands the result to decode, which puts it behind a blank header
 * in a PacketStream and returns the filled packet. On the reply side, replyHeader embeds the id
 * from requestId, so a reply must be serialized with that same id to match.
 */
#pragma once
// Builds request bodies byte by byte and wraps them in a packet stream positioned after the
// header, as the handlers receive them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/protocol/PacketHeader.h"
#include "service/protocol/RequestStream.h"

namespace packets_test {

class Bytes {
public:
    template <class T>
    Bytes& num(T value) {
        // Copies the value's in-memory bytes, so numbers go out in the host's byte order, and T
        // must be trivially copyable.
        const char* p = reinterpret_cast<const char*>(&value);
        m_data.insert(m_data.end(), p, p + sizeof value);
        return *this;
    }
    Bytes& u8(std::uint8_t v) { return num(v); }
    Bytes& u16(std::uint16_t v) { return num(v); }
    Bytes& i32(std::int32_t v) { return num(v); }
    Bytes& u32(std::uint32_t v) { return num(v); }
    Bytes& i64(std::int64_t v) { return num(v); }
    Bytes& f32(float v) { return num(v); }
    Bytes& f64(double v) { return num(v); }
    Bytes& str(const std::string& s) {
        // The length takes four bytes and no terminator follows: "IBM" becomes 7 bytes.
        u32(static_cast<std::uint32_t>(s.size()));
        return raw(s);
    }
    Bytes& raw(const std::string& s) {
        m_data.insert(m_data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& append(const Bytes& other) {
        m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
        return *this;
    }
    // Cuts the last n bytes off.
    Bytes& cut(std::size_t n) {
        // Sizes are unsigned, so a plain subtraction would wrap when n exceeds the size; here the
        // result is empty.
        m_data.resize(n < m_data.size() ? m_data.size() - n : 0);
        return *this;
    }
    const std::vector<char>& data() const { return m_data; }
    std::size_t size() const { return m_data.size(); }

private:
    std::vector<char> m_data;
};

// A whole packet (a zero header, then the body) and the stream over it at offset 28.
class PacketStream {
public:
    explicit PacketStream(const Bytes& body) : m_packet(PacketHeader::kSize + body.size(), '\0') {
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (body.size()) std::memcpy(m_packet.data() + PacketHeader::kSize, body.data().data(), body.size());
        m_stream.reset(new RequestStream(m_packet.data(), m_packet.size()));
        m_stream->seekg(PacketHeader::kSize);
    }
    RequestStream& stream() { return *m_stream; }

private:
    // Declared before the stream built over it, so it is destroyed after the stream.
    std::vector<char> m_packet;
    std::unique_ptr<RequestStream> m_stream;
};

template <class Packet>
Packet decode(const Bytes& body) {
    // The stream and its bytes end with this call, so the packet must own whatever it keeps.
    PacketStream ps(body);
    Packet packet;
    packet.init(ps.stream());
    return packet;
}

// The fields of one 74-byte position, in wire order.
struct PositionBytes {
    std::int64_t id = 7;
    float strike = 100.0f;
    double expiration = 1.7e12;
    float volatility = 25.0f;
    float quantity = -3.0f;
    std::uint8_t isPut = 1;
    float dividendAmount = 0.5f;
    double dividendTime = 0.25;
    float interestRate = 0.05f;
    float costOfCarry = 0.04f;
    std::int32_t model = 2;
    double timeToExpiry = 0.5;
    float basePrice = 4.5f;
    std::uint8_t nonStandard = 1;
    // Not zero, so that a test can see these bytes arrive.
    std::uint32_t unused = 0xDEADBEEF;
    float underlyingPrice = 101.5f;

    Bytes bytes() const {
        // Written field by field because the struct has padding that a block copy would include.
        Bytes b;
        b.i64(id).f32(strike).f64(expiration).f32(volatility).f32(quantity).u8(isPut).f32(dividendAmount)
            .f64(dividendTime).f32(interestRate).f32(costOfCarry).i32(model).f64(timeToExpiry).f32(basePrice)
            .u8(nonStandard).u32(unused).f32(underlyingPrice);
        return b;
    }
};

inline std::vector<char> requestId() {
    std::vector<char> id(16);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<char>(i);
    return id;
}

// The header a reply to requestId() must carry.
inline Bytes replyHeader(std::uint32_t type, std::uint32_t size) {
    Bytes b;
    // 12 bytes plus the 16 of the id make 28, and size counts these too.
    b.u32(type).u32(0).u32(size);
    for (char c : requestId()) b.u8(static_cast<std::uint8_t>(c));
    return b;
}

}  // namespace packets_test
