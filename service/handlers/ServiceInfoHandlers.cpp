#include "handlers/HandlerFactories.h"

namespace Handlers {

// Not built yet: the type stays unregistered.
HandlerPtr makeServiceInfoHandler() { return HandlerPtr(); }
HandlerPtr makeSetAutoUpdateParamsHandler() { return HandlerPtr(); }
HandlerPtr makeResetAutoUpdateParamsHandler() { return HandlerPtr(); }
HandlerPtr makeDownloadVersionHandler() { return HandlerPtr(); }
HandlerPtr makeProxyInfoHandler() { return HandlerPtr(); }

}  // namespace Handlers
