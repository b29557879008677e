#pragma once
#include <map>
#include <string>
#include <vector>

#include <boost/serialization/singleton.hpp>

#include "calc/StockSettingsVO.h"
#include "protocol/OptionCalculatorPackets.h"

// The service's calculations and its per-symbol settings; one instance for the whole process,
// built during static initialisation.
class Calculations {
public:
    static Calculations& instance() { return boost::serialization::singleton<Calculations>::get_mutable_instance(); }

    // Per-symbol settings by underlying symbol: created on first use, never removed (they survive
    // disconnection). Written by the handlers and read by the library's callbacks, all on the
    // session worker thread.
    std::map<std::string, VO::StockSettingsVO> m_stockSettings;

    // ---- option calculator and implied volatility ----

    // The calculator: appends the six rows of call and put values and greeks. A request the trees
    // or the lattice cannot price, or would take too long on, throws CalculationRefused
    // (calc/OptionCalculator.h); a library that is not bound throws from its wrapper.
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

    // ---- risk table ----

    // ---- greeks by expiration ----
};
