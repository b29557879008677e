#include "service/calc/StockSettingsVO.h"

#include <algorithm>

#include <boost/thread/locks.hpp>

namespace VO {

void StockSettingsVO::recalculate(double) {
    boost::unique_lock<boost::shared_mutex> lock(*m_mutex);
    if (m_expiryDates.empty()) return;
    m_interestRateByExpiry.clear();
    m_stockRateByExpiry.clear();
    // A body cut short can leave fewer rates than expiries: pair them only as far as both go.
    const std::size_t interest = std::min(m_expiryDates.size(), m_interestRates.size());
    const std::size_t stock = std::min(m_expiryDates.size(), m_stockRates.size());
    for (std::size_t i = 0; i < interest; ++i) m_interestRateByExpiry[m_expiryDates[i]] = m_interestRates[i];
    for (std::size_t i = 0; i < stock; ++i) m_stockRateByExpiry[m_expiryDates[i]] = m_stockRates[i];
}

double StockSettingsVO::interestRate(double expiry) { return m_interestRateByExpiry[expiry]; }

double StockSettingsVO::stockRate(double expiry) {
    if (m_useUserInputs && m_ratesSource == 1) return m_stockRateByExpiry[expiry];
    return interestRate(expiry);
}

}  // namespace VO
