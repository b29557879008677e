#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

// Writes one packet with blocking writes of at most `largestWrite` bytes each; a failed write
// throws a system error.
template <class SyncWriteStream>
void writePacketInPieces(SyncWriteStream& stream, const std::vector<char>& packet, std::size_t largestWrite) {
    std::size_t offset = 0;
    while (offset < packet.size()) {
        const std::size_t piece = std::min(largestWrite, packet.size() - offset);
        boost::asio::write(stream, boost::asio::buffer(packet.data() + offset, piece));
        offset += piece;
    }
}
