/*
 * Keeps per-symbol stock settings under a fixed cap on symbols, and passes theoretical price
 * requests to the pricing library.
 */
#include "service/calc/Calculations.h"

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/WorkBound.h"

VO::StockSettingsVO* Calculations::settingsOf(const std::string& symbol) {
    const auto it = m_stockSettings.find(symbol);
    if (it != m_stockSettings.end()) return &it->second;
    // Checked after the look-up, so a full map still serves known symbols and only a new one gets
    // null.
    if (m_stockSettings.size() >= work::kMaxSettingsSymbols) return nullptr;
    return &m_stockSettings[symbol];
}

std::size_t Calculations::settingsValues() const {
    std::size_t values = 0;
    for (const auto& entry : m_stockSettings)
        values += entry.second.m_expiryDates.size() + entry.second.m_dividendDates.size();
    return values;
}

double Calculations::CalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                   const double& X, const double& T, const double& r, const double& b,
                                   const double& sigma, const std::vector<double>& amounts,
                                   const std::vector<double>& times) {
    // An expiry already past is priced as expiring now: -0.01 becomes 0.0, while 0.25 passes
    // through unchanged.
    const double years = T < 0.0 ? 0.0 : T;
    return g_mqnCalcDll.CalcTheoPrice(model, european, nonStandard, right, S, X, years, r, b, sigma, amounts, times);
}
