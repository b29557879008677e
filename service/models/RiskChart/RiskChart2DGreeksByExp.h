#pragma once
// Greeks by expiration at the target date, for the two-dimensional risk chart: one row per
// expiry key, the shares under key 0.0 and the totals under key -1.0.
#include <boost/shared_ptr.hpp>

#include "service/protocol/RiskChart2DPackets.h"

namespace models {
namespace RiskChart {

class GreeksByExp {
public:
    using Request = Packets::Incoming::RiskChart2DInputsPacket;
    using Rows = decltype(Packets::Outgoing::RiskChart2DResult::m_greeksByExpiration);
    using StockPtr = boost::shared_ptr<VO::RiskChart::PerStockInfo>;

    // The thread body: every stock in order until one fails.
    static void greeks(const Request& request, Rows& rows);
    static void calcGreeksByExp(const StockPtr& stock, double targetDate, bool datesDiffer, double centerPrice,
                                Rows& rows);
    static void processPosition(const VO::v3::PositionVO& position, double targetDate, bool datesDiffer,
                                double center, bool index, double ratio, Rows& rows);
    // Sums every row into the row of key -1.0, replacing it.
    static void greeksTotal(Rows& rows);
};

}  // namespace RiskChart
}  // namespace models
