#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "service/net/OutgoingSize.h"
#include "service/protocol/PacketHeader.h"
#include "tests/common/LogCapture.h"

namespace {

std::vector<char> packetWithSizeField(std::size_t length, std::uint32_t field) {
    std::vector<char> packet(length, 0);
    std::memcpy(packet.data() + PacketHeader::kSizeOffset, &field, sizeof field);
    return packet;
}

}  // namespace

// The worker's and the result poller's check logs the first problem only; the sender logs a wrong
// size before the write and a very big one after it, so it may log both.
TEST(OutgoingSize, LogsAWrongSizeElseAVeryBigOne) {
    const std::size_t big = PacketHeader::kMaxPacketSize + 1;
    const struct {
        std::size_t length;
        std::uint32_t field;
        const char* queued;  // what the check of a queued packet logs, or nothing
        bool wrong;
        bool veryBig;
    } cases[] = {
        {28, 28, nullptr, false, false},
        {PacketHeader::kMaxPacketSize, PacketHeader::kMaxPacketSize, nullptr, false, false},
        {40, 36, "\n[error]packet size is wrong: in header:36 real size: 40", true, false},
        {big, static_cast<std::uint32_t>(big), "\n[error]packet size is very big:5242881", false, true},
        {28, static_cast<std::uint32_t>(big), "\n[error]packet size is wrong: in header:5242881 real size: 28", true,
         true},
        {28, 0x80000000u, "\n[error]packet size is wrong: in header:-2147483648 real size: 28", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.field));
        const std::vector<char> packet = packetWithSizeField(c.length, c.field);
        {
            Logging::Capture log;
            checkOutgoingSize(packet);
            EXPECT_EQ(log.text(), c.queued ? std::string(c.queued) : std::string());
        }
        Logging::Capture log;
        EXPECT_EQ(logWrongSize(packet), c.wrong);
        logVeryBigSize(packet);
        EXPECT_EQ(log.contains("packet size is very big:"), c.veryBig);
    }
}
