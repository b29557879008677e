#pragma once
#include <chrono>

#include <boost/shared_ptr.hpp>

#include "service/calc/WorkBound.h"
#include "service/handlers/BaseHandler.h"

// One factory per handled request type, each defined beside its handler.
namespace Handlers {

using HandlerPtr = boost::shared_ptr<BaseHandler>;

// Risk chart, risk table, greeks by expiration: each computation abandoned at its deadline.
HandlerPtr makeRiskChartDataHandler(std::chrono::milliseconds deadline = work::kDeadline);
HandlerPtr makeRiskTableHandler(std::chrono::milliseconds deadline = work::kDeadline);
HandlerPtr makeGreeksByExpirationHandler(std::chrono::milliseconds deadline = work::kDeadline);

// Individual options: streamed quotes, option trees, root mapping, reset.
HandlerPtr makeCalculateIndividualTheosAndGreeksHandlerV2();
HandlerPtr makeCalculateIndividualTheosAndGreeksHandlerV3();
HandlerPtr makeResetDataHandler();
HandlerPtr makeBuildOptionsTreeHandler();
HandlerPtr makeBuildOptionsTreeHandlerV3();
HandlerPtr makeRoot2UnderlyingMapHandler();

// Per-symbol stock settings and delivery formulas.
HandlerPtr makeSetStockSettingsHandler();
HandlerPtr makeSetDeliveryFormulaHandler();

// Service information and update settings.
HandlerPtr makeServiceInfoHandler();
HandlerPtr makeSetAutoUpdateParamsHandler();
HandlerPtr makeResetAutoUpdateParamsHandler();
HandlerPtr makeDownloadVersionHandler();
HandlerPtr makeProxyInfoHandler();

// Option calculator and implied volatility.
HandlerPtr makeOptionCalculatorHandler();
HandlerPtr makeVolatilityHandler();

// Two-dimensional risk chart.
HandlerPtr makeRiskChart2DHandler(std::chrono::milliseconds deadline = work::kDeadline);

}  // namespace Handlers
