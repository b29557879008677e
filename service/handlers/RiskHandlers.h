#pragma once
#include "service/handlers/BaseHandler.h"

namespace Handlers {

// Each reads its request, computes it on the calculations singleton and writes the whole reply;
// on any failure it logs and leaves the reply empty. A request above its work bound is refused
// before any work, its reason logged.
class RiskChartDataHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

class RiskTableHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

class GreeksByExpirationHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

}  // namespace Handlers
