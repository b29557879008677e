// Risk chart (16, answered with 32), risk table (512) and greeks by expiration (513).
#include <exception>
#include <vector>

#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/HandlerFactories.h"
#include "service/handlers/RiskHandlers.h"
#include "service/protocol/RiskChartPackets.h"

namespace Handlers {

namespace {

// Reads the request, computes and serialises into a packet of its own, which replaces the reply
// only once it is whole: a failure part way leaves the reply empty, and nothing is sent.
template <class Request, class Result>
void answer(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    Request request;
    request.init(in);
    Result result;
    // The pair of argument types selects the calc overload, so a new request needs one of its own
    // beside the init and serialize members used here.
    Calculations::instance().calc(request, result);
    std::vector<char> packet;
    result.serialize(packet, requestId);
    // Swapping cannot throw, so from here the reply is whole; whatever it held before leaves with
    // packet.
    reply.swap(packet);
}

}  // namespace

void RiskChartDataHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    // No clause below clears the reply, as answer touches it only in its last step. A standard
    // exception other than a refusal ends in the last clause, without its text.
    try {
        answer<Packets::Incoming::RiskChartDataPacket, Packets::Outgoing::RiskChartResult>(in, reply, requestId);
    } catch (const CalculationRefused& e) {
        LOG_ERROR << e.what();
    } catch (...) {
        LOG_FATAL << "RiskChartDataHandler cauth unknown exception, SEH?";
    }
}

void RiskTableHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    // The clauses are tried in order: a refusal is logged with its reason alone, another standard
    // exception with the handler's name in front, the rest with a fixed text.
    try {
        answer<Packets::Incoming::RiskTableDataInputsPacket, Packets::Outgoing::RiskTableResult>(in, reply,
                                                                                                 requestId);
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
    // One clause takes every exception here, so none reaches the dispatcher and the log line is
    // the same for each.
    try {
        answer<Packets::Incoming::GreeksByExpirationPacket, Packets::Outgoing::GreeksByExpirationResult>(in, reply,
                                                                                                         requestId);
    } catch (...) {
        LOG_FATAL << "GreeksByExpirationHandler cauth unknown exception, SEH?";
    }
}

// The handlers have no fields: request, result and packet are locals of answer, so the handler
// objects carry nothing from one request to the next.
HandlerPtr makeRiskChartDataHandler() { return boost::make_shared<RiskChartDataHandler>(); }
HandlerPtr makeRiskTableHandler() { return boost::make_shared<RiskTableHandler>(); }
HandlerPtr makeGreeksByExpirationHandler() { return boost::make_shared<GreeksByExpirationHandler>(); }

}  // namespace Handlers
