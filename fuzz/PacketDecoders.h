/*
 * Decodes the same bytes once per packet layout, each time through a fresh RequestStream, so no
 * decoder depends on where another stopped. Where a packet's lists are checked, their element
 * count or capacity times a size per element is held against the body length. One misfit clears a
 * shared flag, the remaining decoders still run, and the flag is the result.
 */
#pragma once
// Runs one body through every request decoder. Shared by the fuzz target and the corpus replay
// test. Returns false when a decoder kept more list elements than the bytes could hold.
#include <cstddef>
#include <cstdint>

#include "service/protocol/IndividualOptionsPackets.h"
#include "service/protocol/OptionCalculatorPackets.h"
#include "service/protocol/RequestStream.h"
#include "service/protocol/RiskChart2DPackets.h"
#include "service/protocol/RiskChartPackets.h"
#include "service/protocol/SettingsPackets.h"

namespace fuzzing {

template <class Packet, class Init>
Packet decodeBody(const std::uint8_t* data, std::size_t size, Init init) {
    // An empty body may come with a null pointer, so the stream then gets the address of a real
    // byte and length 0.
    static const char empty = 0;
    RequestStream in(size ? reinterpret_cast<const char*>(data) : &empty, size);
    Packet packet;
    init(packet, in);
    return packet;
}

inline bool decodeAllRequests(const std::uint8_t* data, std::size_t size) {
    bool bounded = true;
    // With a 20-byte body, 3 doubles at 8 bytes each need 24 and clear the flag; 2 need 16 and
    // pass.
    auto fits = [&](std::size_t elements, std::size_t bytesEach) {
        if (elements * bytesEach > size) bounded = false;
    };
    auto init = [](auto& p, RequestStream& in) { p.init(in); };

    {
        const auto p = decodeBody<Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>(data, size, init);
        std::size_t options = 0;
        for (const auto& s : p.m_stocks)
            for (const auto& e : s.second.m_expirations) options += e.m_options.size();
        fits(options, VO::InidividualOptionDataVO::kWireSize);
    }
    {
        const auto p = decodeBody<Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket>(data, size, init);
        std::size_t options = 0;
        for (const auto& s : p.m_stocks)
            for (const auto& e : s.second.m_expirations) options += e.m_options.size();
        fits(options, VO::v3::InidividualOptionDataVO::kWireSize);
    }
    decodeBody<Packets::Incoming::OptionCalculatorDataPacket>(
        data, size, [](auto& p, RequestStream& in) { p.Init(in); });
    {
        const auto p = decodeBody<Packets::Incoming::RiskChartDataPacket>(data, size, init);
        // Capacity rather than size also catches a reserve made from a count that the body can't
        // back. Both lists draw on the same bytes, so they are summed.
        fits(p.m_positions1.capacity() + p.m_positions2.capacity(), VO::v3::PositionVO::kWireSize);
    }
    {
        const auto p = decodeBody<Packets::Incoming::RiskTableDataInputsPacket>(data, size, init);
        fits(p.m_priceLevels.capacity(), sizeof(float));
        fits(p.m_positions.capacity(), VO::v3::PositionVO::kWireSize);
    }
    {
        const auto p = decodeBody<Packets::Incoming::GreeksByExpirationPacket>(data, size, init);
        fits(p.m_positions.capacity(), VO::v3::PositionVO::kWireSize);
    }
    {
        const auto p = decodeBody<Packets::Incoming::RiskChart2DInputsPacket>(data, size, init);
        // A stock is charged one byte at least; prices and positions are totalled over all stocks
        // below.
        fits(p.m_stocks.size(), 1);
        std::size_t prices = 0, positions = 0;
        for (const auto& s : p.m_stocks) {
            prices += s->m_prices.capacity();
            positions += s->m_positions.capacity();
        }
        fits(prices, sizeof(double));
        fits(positions, VO::v3::PositionVO::kWireSize);
    }
    decodeBody<Packets::Incoming::AutoUpdateParamsPacket>(data, size, init);
    return bounded;
}

}  // namespace fuzzing
