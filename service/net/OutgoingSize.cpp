/*
 * Compares a packet's size field with its real length and, only when the two agree, with the
 * packet limit.
 */
#include "service/net/OutgoingSize.h"

#include <cstdint>

#include "common/Logging.h"
#include "service/protocol/PacketHeader.h"

bool logWrongSize(const std::vector<char>& packet) {
    const std::int32_t size = packetSizeField(packet);
    // Both sides are widened to signed 64 bits, so a negative size field stays negative and cannot
    // match a length through unsigned conversion.
    if (static_cast<std::int64_t>(size) == static_cast<std::int64_t>(packet.size())) return false;
    LOG_ERROR << "packet size is wrong: in header:" << size << " real size: " << packet.size();
    return true;
}

void logVeryBigSize(const std::vector<char>& packet) {
    const std::int32_t size = packetSizeField(packet);
    if (size > static_cast<std::int32_t>(PacketHeader::kMaxPacketSize)) LOG_ERROR << "packet size is very big:" << size;
}

void checkOutgoingSize(const std::vector<char>& packet) {
    if (!logWrongSize(packet)) logVeryBigSize(packet);
}
