#pragma once
// RESULT_CALC_OPTIONS_THEOS_AND_GREEKS (261), pushed unasked: the header with 16 zero id bytes,
// the u32 count n, then n option entries of 81 bytes: the i64 foreign id, ten f32 of the
// valuation's result, three f32 of its inputs, the u8 model and five more f32 of its inputs.
#include <cstddef>
#include <cstdint>

#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketTypes.h"

constexpr std::uint32_t kResultsPacketType = RESULT_CALC_OPTIONS_THEOS_AND_GREEKS;
constexpr std::size_t kResultsHeadSize = PacketHeader::kSize + sizeof(std::uint32_t);
constexpr std::size_t kResultEntrySize = sizeof(std::int64_t) + 18 * sizeof(float) + sizeof(std::uint8_t);

static_assert(kResultsHeadSize == 32 && kResultEntrySize == 81, "the pushed results' layout");
