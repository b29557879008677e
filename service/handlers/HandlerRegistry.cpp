#include "handlers/HandlerRegistry.h"

#include "handlers/PacketProcessor.h"

namespace Handlers {

void registerAll(PacketProcessor&) {}

}  // namespace Handlers
