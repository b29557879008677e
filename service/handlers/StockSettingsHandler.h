#pragma once
#include "service/handlers/BaseHandler.h"

namespace Handlers {

// SET_CALCULATION_SETTINGS (257): one symbol's rates and dividends, kept for the life of the
// process and passed to the library at once. No reply.
class SetStockSettingsHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

}  // namespace Handlers
