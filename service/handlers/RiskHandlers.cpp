#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeRiskChartDataHandler() { return HandlerPtr(); }
HandlerPtr makeRiskTableHandler() { return HandlerPtr(); }
HandlerPtr makeGreeksByExpirationHandler() { return HandlerPtr(); }

}  // namespace Handlers
