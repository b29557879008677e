#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/calc/Deadline.h"
#include "service/handlers/HandlerFactories.h"
#include "service/models/RiskChart/RiskChart2D.h"
#include "service/protocol/RiskChart2DPackets.h"

namespace Handlers {

// RISK_2D: the risk chart of a portfolio over several stocks. What it throws (a refusal above a
// bound, an abandonment at the deadline, which runs from here) reaches the dispatcher, and no
// reply is sent.
class RiskChart2DHandler : public BaseHandler {
public:
    explicit RiskChart2DHandler(std::chrono::milliseconds deadline) : m_deadline(deadline) {}

    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override {
        Deadline deadline("two-dimensional risk chart", m_deadline);
        DeadlineScope carried(&deadline);
        Packets::Incoming::RiskChart2DInputsPacket request;
        Packets::Outgoing::RiskChart2DResult result;
        request.init(in);
        models::RiskChart::RiskChart().calculate(request, result);
        if (!result.serialize(reply, requestId))
            LOG_ERROR << "RiskChart2DHandler: the reply of " << result.packetSize()
                      << " bytes does not fit the 32-bit size field, not sent";
    }

private:
    std::chrono::milliseconds m_deadline;
};

HandlerPtr makeRiskChart2DHandler(std::chrono::milliseconds deadline) {
    return boost::make_shared<RiskChart2DHandler>(deadline);
}

}  // namespace Handlers
