#pragma once

class PacketProcessor;

namespace Handlers {

// Registers the service's request handlers, in their fixed order.
void registerAll(PacketProcessor& processor);

}  // namespace Handlers
