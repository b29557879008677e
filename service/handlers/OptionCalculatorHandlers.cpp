#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeOptionCalculatorHandler() { return HandlerPtr(); }
HandlerPtr makeVolatilityHandler() { return HandlerPtr(); }

}  // namespace Handlers
