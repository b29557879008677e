/*
 * Answers the option calculator and the implied volatility request. Both read the same request
 * packet and call calc on the shared Calculations instance, where the type of the second argument
 * selects the computation: a result packet or a double.
 */
#include "service/handlers/OptionCalculatorHandlers.h"

#include <cstdint>

#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/OptionCalculator.h"
#include "service/handlers/HandlerFactories.h"
#include "service/protocol/OptionCalculatorPackets.h"
#include "service/protocol/PacketTypes.h"
#include "service/protocol/PacketsSerializer.h"

namespace Handlers {

void OptionCalculatorHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    Packets::Incoming::OptionCalculatorDataPacket request;
    request.Init(in);
    Packets::Outgoing::OptionCalculatorResult result;
    Calculations::instance().calc(request, result);
    result.serialize(reply, requestId);
}

void VolatilityHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) {
    try {
        Packets::Incoming::OptionCalculatorDataPacket request;
        request.Init(in);
        double result = 0.0;
        Calculations::instance().calc(request, result);
        // The reply is first touched after calc has returned. It holds the header and one 8-byte
        // double, so 28 of its 36 bytes are header.
        PacketsSerializer s(reply, Packets::Outgoing::kImpliedVolatilityResultSize);
        s.writeHeader(IMPLIED_VOLATILITY_RESULT, requestId);
        s.write<double>(result);
    } catch (const CalculationRefused& e) {
        // Drops a partly written packet: the exception ends here, so the dispatcher does not clear
        // the reply.
        reply.clear();
        LOG_ERROR << "VolatilityHandler " << e.what();
    } catch (...) {
        reply.clear();
        LOG_FATAL << "VolatilityHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeOptionCalculatorHandler() { return boost::make_shared<OptionCalculatorHandler>(); }
HandlerPtr makeVolatilityHandler() { return boost::make_shared<VolatilityHandler>(); }

}  // namespace Handlers
