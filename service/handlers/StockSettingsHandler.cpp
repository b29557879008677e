#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeSetStockSettingsHandler() { return HandlerPtr(); }

}  // namespace Handlers
