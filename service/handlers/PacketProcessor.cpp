/*
 * Parses the packet header, checks it and passes the rest of the stream to the handler registered
 * for the type. The checks run in a fixed order: empty packet, protocol version, size, type. The
 * reply is not cleared on entry, and the early returns leave it as the caller passed it, so it has
 * to come in empty.
 */
#include "service/handlers/PacketProcessor.h"

#include <exception>

#include "common/Logging.h"
#include "service/handlers/HandlerRegistry.h"
#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketHeader.h"

PacketProcessor::PacketProcessor() : PacketProcessor(Registrar(&Handlers::registerAll)) {}

PacketProcessor::PacketProcessor(const Registrar& registrar) {
    // An empty registrar is allowed and leaves a processor without handlers.
    if (registrar) registrar(*this);
}

void PacketProcessor::registerHandler(PACKET_TYPES type, boost::shared_ptr<Handlers::BaseHandler> handler) {
    m_handlers.emplace(type, std::move(handler));
}

PACKET_TYPES PacketProcessor::process(const std::vector<char>& packet, std::vector<char>& reply) {
    std::vector<char> requestId(PacketHeader::kRequestIdSize, 0);
    if (packet.empty()) return UNDEFINED_PACKET;

    RequestStream in(packet.data(), packet.size());
    PacketHeader header;
    {
        // Leaves the stream at the first body byte, where the handlers start reading.
        BodyReader reader(in);
        reader.read(header.packetType);
        reader.read(header.version);
        reader.read(header.packetSize);
        reader.readBytes(requestId.data(), requestId.size());
    }
    const PACKET_TYPES type = static_cast<PACKET_TYPES>(header.packetType);
    const std::string name = getPacketTypeName(type);
    LOG_INFO << "packet type:" << name << "(" << name << ":" << static_cast<std::int32_t>(header.packetType) << ")"
             << ", size: " << header.packetSize;

    // Tested before the size, so a wrong version returns the type even when the size is wrong too.
    if (header.version != PacketHeader::kProtocolVersion) {
        LOG_ERROR << "unsupported version of protocol (" << header.version << "), current version is ("
                  << PacketHeader::kProtocolVersion << "), packet skipped";
        return type;
    }
    // The header's size counts the whole packet, header included: a 36-byte packet must state 36.
    if (header.packetSize != packet.size()) {
        LOG_ERROR << "packet size != stream size, (" << header.packetSize << "!=" << packet.size();
        return UNDEFINED_PACKET;
    }
    const auto it = m_handlers.find(type);
    if (it == m_handlers.end()) {
        LOG_ERROR << "unknown packet type received, packetType:" << header.packetType;
        return UNDEFINED_PACKET;
    }
    try {
        it->second->handle(in, reply, requestId);
    } catch (const std::exception& e) {
        LOG_ERROR << "PacketProcessor has cought exception:" << e.what();
        reply.clear();  // a reply cut short by the throw is no packet
    } catch (...) {
        LOG_FATAL << "PacketProcessor has cought unknown exception";
        reply.clear();
    }
    return type;
}
