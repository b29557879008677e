#pragma once
#include <map>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "service/protocol/KeyOrder.h"

namespace VO {

// Per-symbol rates and dividends as the client sent them. A copy shares its source's mutex.
struct StockSettingsVO {
    std::vector<double> m_expiryDates;  // ms since 1970, in the order received
    std::vector<float> m_interestRates;  // one per expiry
    std::vector<float> m_stockRates;     // one per expiry
    std::vector<double> m_dividendDates;  // ms since 1970
    std::vector<float> m_dividendAmounts;
    std::vector<int> m_dividendCodes;
    int m_ratesSource = 0;  // only 1 selects the client's stock rates
    bool m_useUserInputs = false;
    // Keyed by the client's dates: a NaN among them is one key of its own, after every date.
    std::map<double, double, KeyLess> m_interestRateByExpiry;
    std::map<double, double, KeyLess> m_stockRateByExpiry;
    boost::shared_ptr<boost::shared_mutex> m_mutex = boost::make_shared<boost::shared_mutex>();

    // Rebuilds the two rate maps from the expiries and their rates (the time is not used).
    void recalculate(double time);

    // The rates of an expiry date; a date without rates reads as 0.0. The stock rate is the
    // client's only with user inputs and rates source 1, otherwise the interest rate.
    double interestRate(double expiry);
    double stockRate(double expiry);
};

}  // namespace VO
