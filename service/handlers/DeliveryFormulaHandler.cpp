#include "service/handlers/DeliveryFormulaHandler.h"

#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/DllBridge.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/HandlerFactories.h"
#include "service/protocol/BodyReader.h"

namespace Handlers {

namespace {

constexpr std::size_t kMinComponentBytes = 4 + 8;  // an empty symbol and the quantity
constexpr std::int32_t kDefaultShareCount = 100;

void readFormula(RequestStream& in) {
    BodyReader r(in);
    std::string symbol, root;
    double cash = 0.0;
    std::int32_t count = 0;
    r.readString(symbol);
    r.readString(root);
    r.read(cash);
    r.read(count);
    LOG_INFO << "SetDeliveryFormulaHandler:" << symbol << "-" << root;
    // No vector takes a negative count: nothing reaches the library.
    if (count < 0) throw std::length_error("negative component count in SET_DELIVERY_FORMULA");

    std::vector<VO::DeliveryItemVO> items;
    r.readList(static_cast<std::uint64_t>(count), kMinComponentBytes, items,
               [](BodyReader& reader, VO::DeliveryItemVO& item) {
                   reader.readString(item.m_symbol);
                   reader.read(item.m_quantity);
                   return reader.ok();
               });
    std::int32_t shareCount = kDefaultShareCount;  // read, not used further
    r.read(shareCount);
    // Each component becomes an underlying record of the library.
    if (items.size() > work::kMaxDeliveryComponents)
        throw CalculationRefused("delivery formula refused: " + std::to_string(items.size()) +
                                 " components, more than " + std::to_string(work::kMaxDeliveryComponents));

    // A later option tree for the symbol then pushes its settings to the library (past the
    // symbols' bound it has none to push, as with empty ones).
    Calculations::instance().settingsOf(symbol);
    ExternalCalculations::setDeliveryFormula(symbol, root, cash, items);
}

}  // namespace

void SetDeliveryFormulaHandler::handle(RequestStream& in, std::vector<char>&, const std::vector<char>&) {
    try {
        readFormula(in);
    } catch (const CalculationRefused& e) {
        LOG_ERROR << e.what();
    } catch (...) {
        LOG_FATAL << "SetDeliveryFormulaHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeSetDeliveryFormulaHandler() { return boost::make_shared<SetDeliveryFormulaHandler>(); }

}  // namespace Handlers
