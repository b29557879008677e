#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeCalculateIndividualTheosAndGreeksHandlerV2() { return HandlerPtr(); }
HandlerPtr makeCalculateIndividualTheosAndGreeksHandlerV3() { return HandlerPtr(); }
HandlerPtr makeResetDataHandler() { return HandlerPtr(); }
HandlerPtr makeBuildOptionsTreeHandler() { return HandlerPtr(); }
HandlerPtr makeBuildOptionsTreeHandlerV3() { return HandlerPtr(); }
HandlerPtr makeRoot2UnderlyingMapHandler() { return HandlerPtr(); }

}  // namespace Handlers
