// The risk chart: both position sets, each on its own thread, at 21 prices and eight dates.
#include <algorithm>
#include <climits>
#include <exception>

#include <boost/thread/exceptions.hpp>

#include "calc/Calculations.h"
#include "common/Logging.h"
#include "models/ChartThreads.h"

namespace {

constexpr int kDates = 8;

// The day offset of date column k; a day step beyond reach stays at the i32 bounds rather than
// overflowing.
int columnDays(int k, int dayStep) {
    // The product is taken in 64 bits, where it cannot overflow: k = 7 with a step of 400000000
    // gives 2800000000, which is then cut to 2147483647.
    const long long days = static_cast<long long>(k) * dayStep;
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, days)));
}

}  // namespace

void Calculations::calc(Packets::Incoming::RiskChartDataPacket& request, Packets::Outgoing::RiskChartResult& reply) {
    // The two passes share the request, but each one sorts and reprices only its own position list
    // and fills its own array of points.
    models::runOnTwoThreads([&] { calcPoints(request, reply.m_points1.data(), false); },
                            [&] { calcPoints(request, reply.m_points2.data(), true); });
    reply.m_shares2 = request.m_shares2;
}

// Works on the request's positions in place, so their order and possibly their base prices differ
// afterwards. An exception ends the pass here and is only logged; points computed before it stay
// in the array.
void Calculations::calcPoints(Packets::Incoming::RiskChartDataPacket& request, VO::ChartDataPoints* points,
                              bool secondSet) {
    try {
        const std::string symbol = request.m_symbol;
        Positions& positions = secondSet ? request.m_positions2 : request.m_positions1;
        std::sort(positions.begin(), positions.end(),
                  [](const VO::v3::PositionVO& a, const VO::v3::PositionVO& b) { return sortPositions(a, b); });
        adjustExpirationTime(positions);
        // Runs before the grid because the values below are computed from these same positions,
        // base prices included.
        if (!request.m_keepBasePrices)
            recalBaseTheoForPositions(positions, symbol, request.m_underlyingPrice, 0.0, 0.0);

        const double underlying = request.m_underlyingPrice;
        // A centre price of 0 in the request means that the grid is centred on the underlying
        // price.
        const double centre = request.m_centerPrice != 0.0 ? request.m_centerPrice : underlying;
        const double shares = secondSet ? request.m_shares2 : request.m_shares1;
        const double ratio = underlying != 0.0 ? centre / underlying : 1.0;
        const double step = request.m_priceStep;

        // Point 10 is the centre itself. With a centre of 200 and a step of 0.01, i = -10 fills
        // point 0 with price 180 and percent -10.
        for (int i = -10; i <= 10; ++i) {
            VO::ChartDataPoints& point = points[i + 10];
            const double price = centre * (1.0 + i * step);
            point.m_price = price;
            point.m_percent = i * step * 100.0;
            // The stock's profit is measured from the underlying price, not from the centre.
            const double stock = (price - underlying) * shares;
            // The stock's profit depends on the price alone, so the same amount is added in every
            // date column.
            for (int k = 0; k < kDates; ++k)
                point.m_values[k] = getPositionValueEx(symbol, centre, price, request.m_startDate,
                                                       request.m_currentDate, positions,
                                                       columnDays(k, request.m_dayStep), 1.0, ratio) +
                                    stock;
        }
    } catch (const boost::thread_interrupted&) {
        // boost::thread_interrupted does not derive from std::exception, so without its own
        // handler an interruption would be logged as an unknown error.
        LOG_WARNING << "calcPoints interrupted";
    } catch (const std::exception& e) {
        LOG_ERROR << "exception: " << e.what();
    } catch (...) {
        LOG_ERROR << "unknown exception";
    }
}
