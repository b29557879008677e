// The risk chart of CALC_RISK_CHART_DATA: both position sets, each on its own thread, at 21
// prices and eight dates.
#include <algorithm>
#include <climits>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/ChartThreads.h"
#include "service/calc/Deadline.h"
#include "service/calc/PositionPricing.h"
#include "service/calc/WorkBound.h"

namespace {

constexpr int kDates = 8;
constexpr int kPrices = 21;  // i = -10 to 10

// The day offset of date column k; a day step beyond reach stays at the i32 bounds rather than
// overflowing.
int columnDays(int k, int dayStep) {
    const long long days = static_cast<long long>(k) * dayStep;
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, days)));
}

// The library's times to expiry of one date column. Every price of the column is valued at the
// same moment, so each position's time is asked for once per column, when the column is first
// valued, instead of once per price.
class ColumnYears {
public:
    ColumnYears(const Calculations::Positions& positions, double targetMs, double currentDateMs)
        : m_positions(positions), m_target(targetMs), m_current(currentDateMs) {}

    double operator()(std::size_t i, const VO::v3::PositionVO& p) {
        if (m_target == m_current) return p.m_timeToExpiry;
        if (m_years.empty()) {
            m_years.assign(m_positions.size(), 0.0);
            for (std::size_t j = 0; j < m_positions.size(); ++j)
                if (m_positions[j].m_quantity != 0.0f)
                    m_years[j] = risk::timeToExpiryAt(m_positions[j], m_target, m_current);
        }
        return m_years[i];
    }

private:
    const Calculations::Positions& m_positions;
    double m_target, m_current;
    std::vector<double> m_years;
};

}  // namespace

void Calculations::calc(Packets::Incoming::RiskChartDataPacket& request, Packets::Outgoing::RiskChartResult& reply) {
    const work::Nanos w = work::riskChartWork(request);
    work::refuseAbove(w, "risk chart",
                      std::to_string(kDates) + " dates x " + std::to_string(kPrices) + " prices x " +
                          std::to_string(request.m_positions1.size() + request.m_positions2.size()) + " positions");
    Deadline* deadline = Deadline::current();
    if (deadline) deadline->setEstimate(w);
    risk::runOnTwoThreads([&] { calcPoints(request, reply.m_points1.data(), false); },
                            [&] { calcPoints(request, reply.m_points2.data(), true); });
    if (deadline) deadline->throwIfAbandoned();
    reply.m_shares2 = request.m_shares2;
}

void Calculations::calcPoints(Packets::Incoming::RiskChartDataPacket& request, VO::ChartDataPoints* points,
                              bool secondSet) {
    try {
        const std::string symbol = request.m_symbol;
        Positions& positions = secondSet ? request.m_positions2 : request.m_positions1;
        std::sort(positions.begin(), positions.end(),
                  [](const VO::v3::PositionVO& a, const VO::v3::PositionVO& b) { return sortPositions(a, b); });
        adjustExpirationTime(positions);
        if (!request.m_keepBasePrices)
            recalBaseTheoForPositions(positions, symbol, request.m_underlyingPrice, 0.0, 0.0);

        const double underlying = request.m_underlyingPrice;
        const double centre = request.m_centerPrice != 0.0 ? request.m_centerPrice : underlying;
        const double shares = secondSet ? request.m_shares2 : request.m_shares1;
        const double ratio = underlying != 0.0 ? centre / underlying : 1.0;
        const double step = request.m_priceStep;

        std::vector<ColumnYears> columns;
        columns.reserve(kDates);
        for (int k = 0; k < kDates; ++k)
            columns.emplace_back(positions, request.m_startDate + columnDays(k, request.m_dayStep) * 86400000.0,
                                 request.m_currentDate);

        for (int i = -10; i <= 10; ++i) {
            VO::ChartDataPoints& point = points[i + 10];
            const double price = centre * (1.0 + i * step);
            point.m_price = price;
            point.m_percent = i * step * 100.0;
            // The stock's profit is measured from the underlying price, not from the centre.
            const double stock = (price - underlying) * shares;
            for (int k = 0; k < kDates; ++k)
                point.m_values[k] =
                    risk::valueOfList(symbol, centre, price, positions, 1.0, ratio, std::ref(columns[k])) +
                    stock;
        }
    } catch (const boost::thread_interrupted&) {
        LOG_WARNING << "calcPoints interrupted";
    } catch (const CalculationAbandoned&) {
        // The request's deadline passed: it is not answered.
    } catch (const std::exception& e) {
        LOG_ERROR << "exception: " << e.what();
    } catch (...) {
        LOG_ERROR << "unknown exception";
    }
}
