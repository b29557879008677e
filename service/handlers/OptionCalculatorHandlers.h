#pragma once
#include "service/handlers/BaseHandler.h"

namespace Handlers {

// OPTION_CALCULATOR (1024): six rows of call and put values and greeks (1025). It catches nothing:
// a refused request or an unbound library reaches the dispatcher's log and gets no reply.
class OptionCalculatorHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

// IMPLIED_VOLATILITY (1026): the 36-byte reply 1027 with the volatility in percent.
class VolatilityHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

}  // namespace Handlers
