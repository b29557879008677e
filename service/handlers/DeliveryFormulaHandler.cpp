#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeSetDeliveryFormulaHandler() { return HandlerPtr(); }

}  // namespace Handlers
