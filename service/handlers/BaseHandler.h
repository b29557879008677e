#pragma once
#include <vector>

#include "service/protocol/RequestStream.h"

namespace Handlers {

// A request handler: reads the body from the stream (positioned after the header) and, when it
// answers, writes one whole packet into the reply vector.
class BaseHandler {
public:
    virtual void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) = 0;
    virtual ~BaseHandler() = default;
};

}  // namespace Handlers
