#pragma once
#include "service/handlers/BaseHandler.h"

namespace Handlers {

// SET_DELIVERY_FORMULA (265): the deliverable of one root, passed to the library, which revalues
// the root's options at once. No reply.
class SetDeliveryFormulaHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

}  // namespace Handlers
