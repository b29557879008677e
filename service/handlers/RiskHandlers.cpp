// Risk chart (16, answered with 32), risk table (512) and greeks by expiration (513).
#include <exception>
#include <vector>

#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/Deadline.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/HandlerFactories.h"
#include "service/handlers/RiskHandlers.h"
#include "service/protocol/RiskChartPackets.h"

namespace Handlers {

namespace {

// Reads the request, computes and serialises into a packet of its own, which replaces the reply
// only once it is whole: a failure part way leaves the reply empty, and nothing is sent. The
// deadline runs from here.
template <class Request, class Result>
void answer(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId, const char* what,
            std::chrono::milliseconds limit) {
    Deadline deadline(what, limit);
    DeadlineScope carried(&deadline);
    Request request;
    request.init(in);
    Result result;
    Calculations::instance().calc(request, result);
    std::vector<char> packet;
    result.serialize(packet, requestId);
    reply.swap(packet);
}

}  // namespace

void RiskChartDataHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    try {
        answer<Packets::Incoming::RiskChartDataPacket, Packets::Outgoing::RiskChartResult>(in, reply, requestId,
                                                                                           "risk chart", m_deadline);
    } catch (const CalculationRefused& e) {
        LOG_ERROR << e.what();
    } catch (...) {
        LOG_FATAL << "RiskChartDataHandler cauth unknown exception, SEH?";
    }
}

void RiskTableHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    try {
        answer<Packets::Incoming::RiskTableDataInputsPacket, Packets::Outgoing::RiskTableResult>(
            in, reply, requestId, "risk table", m_deadline);
    } catch (const CalculationRefused& e) {
        LOG_ERROR << e.what();
    } catch (const std::exception& e) {
        LOG_ERROR << "RiskTableHandler::handle" << e.what();
    } catch (...) {
        LOG_FATAL << "RiskTableHandler cauth unknown exception, SEH?";
    }
}

void GreeksByExpirationHandler::handle(RequestStream& in, std::vector<char>& reply,
                                       const std::vector<char>& requestId) {
    try {
        answer<Packets::Incoming::GreeksByExpirationPacket, Packets::Outgoing::GreeksByExpirationResult>(
            in, reply, requestId, "greeks by expiration", m_deadline);
    } catch (const CalculationRefused& e) {
        LOG_ERROR << e.what();
    } catch (...) {
        LOG_FATAL << "GreeksByExpirationHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeRiskChartDataHandler(std::chrono::milliseconds deadline) {
    return boost::make_shared<RiskChartDataHandler>(deadline);
}
HandlerPtr makeRiskTableHandler(std::chrono::milliseconds deadline) {
    return boost::make_shared<RiskTableHandler>(deadline);
}
HandlerPtr makeGreeksByExpirationHandler(std::chrono::milliseconds deadline) {
    return boost::make_shared<GreeksByExpirationHandler>(deadline);
}

}  // namespace Handlers
