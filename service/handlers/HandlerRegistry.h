#pragma once
#include <chrono>

class PacketProcessor;

namespace Handlers {

// Registers the service's request handlers, in their fixed order.
void registerAll(PacketProcessor& processor);
// The same, the risk calculations abandoned at the given deadline instead of the service's.
void registerAllWithDeadline(PacketProcessor& processor, std::chrono::milliseconds deadline);

}  // namespace Handlers
