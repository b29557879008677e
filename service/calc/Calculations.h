#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/serialization/singleton.hpp>

#include "service/calc/StockSettingsVO.h"
#include "service/protocol/OptionCalculatorPackets.h"
#include "service/protocol/RiskChartPackets.h"

// The service's calculations and its per-symbol settings; one instance for the whole process,
// built during static initialisation. Each calculation is defined in its own file beside this
// one: OptionCalculator.cpp, PositionHelpers.cpp, RiskChartDataCalc.cpp (the risk chart of
// CALC_RISK_CHART_DATA), RiskTableCalc.cpp and GreeksByExpirationCalc.cpp.
class Calculations {
public:
    static Calculations& instance() { return boost::serialization::singleton<Calculations>::get_mutable_instance(); }

    // Per-symbol settings by underlying symbol: created on first use, never removed (they survive
    // disconnection). Written by the handlers and read by the library's callbacks, all on the
    // session worker thread.
    std::map<std::string, VO::StockSettingsVO> m_stockSettings;
    // The symbol's entry, created when it has none while fewer than work::kMaxSettingsSymbols
    // are held; past that bound null, which every reader takes as empty settings.
    VO::StockSettingsVO* settingsOf(const std::string& symbol);
    // The expiries and dividends held for every symbol together.
    std::size_t settingsValues() const;

    // ---- option calculator and implied volatility ----

    // The calculator: appends the six rows of call and put values and greeks. A request the trees
    // or the lattice cannot price, or would take too long on, throws CalculationRefused
    // (service/calc/WorkBound.h); a library that is not bound throws from its wrapper.
    void calc(Packets::Incoming::OptionCalculatorDataPacket& request,
              Packets::Outgoing::OptionCalculatorResult& result);
    // The implied volatility in percent solved from half of each quote, or -100.0 when there is no
    // time to expiry.
    void calc(Packets::Incoming::OptionCalculatorDataPacket& request, double& result);

    // The library's theoretical value with a negative time to expiry raised to 0 (NaN passes).
    // Stateless: also called from risk-chart threads.
    static double CalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                const double& X, const double& T, const double& r, const double& b,
                                const double& sigma, const std::vector<double>& amounts,
                                const std::vector<double>& times);

    // ---- risk chart and the position helpers ----

    using Positions = std::vector<VO::v3::PositionVO>;

    // Expiry key ascending, then strike; NaN keys and strikes after all numbers.
    static bool sortPositions(const VO::v3::PositionVO& a, const VO::v3::PositionVO& b);
    static bool sortPositionsByExpiry(const VO::v3::PositionVO& a, const VO::v3::PositionVO& b);
    // Every position of one expiry key gets the smallest time to expiry of that key.
    static void adjustExpirationTime(Positions& positions);
    // Each base price becomes the model value at the given underlying price (an index position's
    // own underlying price); the last two numbers are not read.
    static void recalBaseTheoForPositions(Positions& positions, const std::string& symbol, double underlyingPrice,
                                          double, double);
    // Profit and loss of the list at one price, `days` days of 24 hours after `date` (ms since
    // 1970); expired options are exercised when in the money at the centre. The bool is not read.
    // Allocates nothing once its thread has priced one position.
    static double getPositionValueEx(const std::string& symbol, double centre, double price, double date,
                                     double currentDate, const Positions& positions, int days,
                                     double volatilityFactor, double ratio, bool = false);

    // Both position sets on two threads of their own, joined before it returns. Throws
    // CalculationRefused (service/calc/WorkBound.h), before any work, above its work bound, and
    // CalculationAbandoned (service/calc/Deadline.h) when the thread's deadline passes.
    void calc(Packets::Incoming::RiskChartDataPacket& request, Packets::Outgoing::RiskChartResult& reply);
    // One set's 21 points; catches and logs everything, leaving unwritten points at zero.
    void calcPoints(Packets::Incoming::RiskChartDataPacket& request, VO::ChartDataPoints* points, bool secondSet);

    // ---- risk table ----

    // Throws CalculationRefused, before any work, above its memory or work bound, and
    // CalculationAbandoned when the thread's deadline passes.
    void calc(Packets::Incoming::RiskTableDataInputsPacket& request, Packets::Outgoing::RiskTableResult& reply);

    // ---- greeks by expiration ----

    // Throws CalculationRefused above its work bound and CalculationAbandoned past the thread's
    // deadline.
    void calc(Packets::Incoming::GreeksByExpirationPacket& request,
              Packets::Outgoing::GreeksByExpirationResult& reply);
};
