#include "service/handlers/HandlerRegistry.h"

#include "service/handlers/HandlerFactories.h"
#include "service/handlers/PacketProcessor.h"

namespace Handlers {

void registerAll(PacketProcessor& processor) { registerAllWithDeadline(processor, work::kDeadline); }

void registerAllWithDeadline(PacketProcessor& processor, std::chrono::milliseconds deadline) {
    processor.registerHandler(CALC_RISK_CHART_DATA, makeRiskChartDataHandler(deadline));
    processor.registerHandler(CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv2, makeCalculateIndividualTheosAndGreeksHandlerV2());
    processor.registerHandler(CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv3, makeCalculateIndividualTheosAndGreeksHandlerV3());
    processor.registerHandler(RISK_TABLE_INPUT_DATA, makeRiskTableHandler(deadline));
    processor.registerHandler(GREEKS_BY_EXPIRATION, makeGreeksByExpirationHandler(deadline));
    processor.registerHandler(REQUEST_SERVICE_INFO, makeServiceInfoHandler());
    processor.registerHandler(SET_AUTOUPDATE_INFO, makeSetAutoUpdateParamsHandler());
    processor.registerHandler(RESET_AUTOUPDATE_INFO, makeResetAutoUpdateParamsHandler());
    processor.registerHandler(DOWNlOAD_VERSION, makeDownloadVersionHandler());
    processor.registerHandler(USE_PROXY, makeProxyInfoHandler());
    processor.registerHandler(SET_CALCULATION_SETTINGS, makeSetStockSettingsHandler());
    processor.registerHandler(OPTION_CALCULATOR, makeOptionCalculatorHandler());
    processor.registerHandler(IMPLIED_VOLATILITY, makeVolatilityHandler());
    processor.registerHandler(RESET_DATA, makeResetDataHandler());
    processor.registerHandler(BUILD_OPTION_TREE, makeBuildOptionsTreeHandler());
    processor.registerHandler(BUILD_OPTION_TREEv3, makeBuildOptionsTreeHandlerV3());
    processor.registerHandler(SET_DELIVERY_FORMULA, makeSetDeliveryFormulaHandler());
    processor.registerHandler(RISK_2D, makeRiskChart2DHandler(deadline));
    processor.registerHandler(ROOT2UNDERLYING_MAP, makeRoot2UnderlyingMapHandler());
}

}  // namespace Handlers
