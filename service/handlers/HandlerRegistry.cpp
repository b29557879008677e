#include "handlers/HandlerRegistry.h"

#include "protocol/PacketProcessor.h"

namespace Handlers {

void registerAll(PacketProcessor&) {}

}  // namespace Handlers
