#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeRiskChart2DHandler() { return HandlerPtr(); }

}  // namespace Handlers
