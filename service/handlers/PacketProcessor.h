#pragma once
#include <functional>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "service/handlers/BaseHandler.h"
#include "service/protocol/PacketTypes.h"

// Turns one received packet into one call of the handler registered for its type.
class PacketProcessor {
public:
    using Registrar = std::function<void(PacketProcessor&)>;

    // Registers the service's handlers.
    PacketProcessor();
    explicit PacketProcessor(const Registrar& registrar);

    // A type that is already registered keeps its first handler.
    void registerHandler(PACKET_TYPES type, boost::shared_ptr<Handlers::BaseHandler> handler);

    // Returns the packet's type when a handler ran (whether or not it threw) or the version was
    // refused; 0 for an empty packet, a size mismatch or an unregistered type. The reply is what
    // the handler wrote, or empty when it threw.
    PACKET_TYPES process(const std::vector<char>& packet, std::vector<char>& reply);

private:
    std::map<PACKET_TYPES, boost::shared_ptr<Handlers::BaseHandler>> m_handlers;
};
