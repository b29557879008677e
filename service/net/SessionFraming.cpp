// The session's reading, on the io context's thread: a packet's first 12 bytes, which hold its
// total size, then the rest; each whole packet goes to the worker once it fits within the bound.
#include "service/net/session.h"

#include <cstdint>
#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "common/Logging.h"
#include "service/protocol/PacketHeader.h"

namespace {

// One step of the reading: what it throws is logged under the step's name and ends the session.
template <class Step>
void guarded(session& s, const char* name, Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        LOG_ERROR << "exception in " << name << ", " << e.what();
        s.disconnect();
    } catch (...) {
        LOG_ERROR << "unknown exception in " << name;
        s.disconnect();
    }
}

}  // namespace

void session::readPacket() {
    guarded(*this, "readPacket", [this] {
        boost::asio::async_read(m_shared->socket, boost::asio::buffer(m_receiveBuffer.get(), kFirstRead),
                                boost::bind(&session::handleHeaderRead, shared_from_this(),
                                            boost::asio::placeholders::error,
                                            boost::asio::placeholders::bytes_transferred));
    });
}

void session::handleHeaderRead(const boost::system::error_code& error, std::size_t) {
    if (error) return;
    guarded(*this, "handleHeaderRead", [this] {
        const std::int32_t size = packetSizeField(m_receiveBuffer.get(), kFirstRead);
        if (size < static_cast<std::int32_t>(PacketHeader::kSize) ||
            size > static_cast<std::int32_t>(kReceiveBufferSize)) {
            LOG_ERROR << "exception in handleHeaderRead, " << "packet size " << size << " is outside "
                      << PacketHeader::kSize << ".." << kReceiveBufferSize;
            disconnect();
            return;
        }
        m_packetSize = static_cast<std::size_t>(size);
        boost::asio::async_read(m_shared->socket,
                                boost::asio::buffer(m_receiveBuffer.get() + kFirstRead, m_packetSize - kFirstRead),
                                boost::bind(&session::handleBodyRead, shared_from_this(),
                                            boost::asio::placeholders::error,
                                            boost::asio::placeholders::bytes_transferred));
    });
}

void session::handleBodyRead(const boost::system::error_code& error, std::size_t) {
    if (error) return;
    // Held in the receive buffer, which is there anyway, until it fits beside the packets held
    // for the worker: then the worker's next packet is in as soon as there is room.
    if (m_shared->admitOrPause(m_packetSize)) postPacket();
}

void session::resumeReading() {
    guarded(*this, "readPacket", [this] { postPacket(); });
}

void session::postPacket() {
    SessionState& s = *m_shared;
    auto packet = boost::make_shared<std::vector<char>>(m_receiveBuffer.get(), m_receiveBuffer.get() + m_packetSize);
    s.received(packet->size());
    // A packet left queued at disconnection must not keep the session's state alive.
    boost::weak_ptr<SessionState> weak = m_shared;
    boost::asio::post(s.workerIo, [weak, packet] {
        if (State shared = weak.lock()) _implWorkerFunc(shared, packet);
    });
    readPacket();
}
