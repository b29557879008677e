#pragma once
// Streamed quotes (278, 280), option trees (279, 281), the root-to-underlying map (1888) and
// RESET_DATA (2048). None of them answers.
#include "service/handlers/BaseHandler.h"
#include "service/protocol/IndividualOptionsPackets.h"

namespace Handlers {

// Decodes one quote request and hands it to the bridge; the results are pushed later.
template <class Packet>
class CalculateIndividualTheoasAndGreeksHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

// Registers the call and the put of every strike of one root's tree, then pushes the symbol's
// settings again.
class BuildOptionsTreeHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

class Root2UnderlyingMapHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

class ResetDataHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

namespace v3 {

// The same handler for the version-3 packet; the packet class picks the bridge's process.
template <class Packet>
using CalculateIndividualTheoasAndGreeksHandler = Handlers::CalculateIndividualTheoasAndGreeksHandler<Packet>;

// The version with 64-bit ids.
class BuildOptionsTreeHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

}  // namespace v3

extern template class CalculateIndividualTheoasAndGreeksHandler<
    Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>;
extern template class CalculateIndividualTheoasAndGreeksHandler<
    Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket>;

}  // namespace Handlers
