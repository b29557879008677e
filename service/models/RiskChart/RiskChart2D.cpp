/*
 * Checks the size of a two-dimensional risk chart request, prepares its positions, runs two
 * calculations in parallel and moves their results into the reply. Each stock's positions are
 * sorted, given one time per expiry key and, unless the stock keeps its own, new base prices; this
 * precedes the thread start because both threads read the outcome. The greeks thread writes
 * straight into the reply, the chart thread into totals that live on the caller's frame. Each
 * thread is therefore joined before its output is read, and the deadline is checked again before
 * the curves are moved.
 */
#include "service/models/RiskChart/RiskChart2D.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/thread/scoped_thread.hpp>
#include <boost/thread/thread.hpp>

#include "service/calc/Deadline.h"
#include "service/calc/WorkBound.h"
#include "service/models/RiskChart/RiskChart2DGreeksByExp.h"
#include "service/models/RiskChart/Risks.h"

namespace models {
namespace RiskChart {

namespace {

using Request = Packets::Incoming::RiskChart2DInputsPacket;
using Reply = Packets::Outgoing::RiskChart2DResult;

// Every position of one expiry key gets the largest time to expiry of that key.
void useLargestTimePerExpiry(Risks::Positions& positions) {
    // KeyLess gives all NaN keys one entry, so the lookup in the second loop finds every key, NaN
    // included.
    std::map<double, double, KeyLess> largest;
    for (const auto& p : positions) {
        const auto entry = largest.emplace(p.m_expiration, p.m_timeToExpiry);
        // emplace leaves an existing entry alone, so a larger time has to be written by hand.
        // Times 0.10, 0.12 and 0.11 under one key all become 0.12.
        if (!entry.second && p.m_timeToExpiry > entry.first->second) entry.first->second = p.m_timeToExpiry;
    }
    for (auto& p : positions) p.m_timeToExpiry = largest.find(p.m_expiration)->second;
}

// The memory and work bounds, before any work.
void checkWork(const Request& request, std::size_t points) {
    const std::size_t stocks = request.m_stocks.size();
    if (stocks > work::kMaxChartStocks)
        throw CalculationRefused("two-dimensional risk chart refused: " + std::to_string(stocks) +
                                 " stocks, more than " + std::to_string(work::kMaxChartStocks));
    // A stock without positions still gets a curve of its own with this many points, so the memory
    // is bounded here apart from the valuation work below.
    const std::uint64_t stockPoints = saturatingProduct(stocks, points);
    if (stockPoints > work::kMaxStockCurvePoints)
        throw CalculationRefused("two-dimensional risk chart refused: " + std::to_string(stocks) + " stocks x " +
                                 std::to_string(points) + " points = " + std::to_string(stockPoints) +
                                 " stock curve points, more than " + std::to_string(work::kMaxStockCurvePoints));
    const work::ChartWork w = work::chart2DWork(request, points);
    work::refuseAbove(w.work, "two-dimensional risk chart",
                      std::to_string(w.points) + " points and strikes over " + std::to_string(stocks) +
                          " stocks of " + std::to_string(w.positions) + " positions and " +
                          std::to_string(w.solves) + " skew solves");
    if (Deadline* deadline = Deadline::current()) deadline->setEstimate(w.work);
}

// What the greeks thread reads, copied: the chart thread rewrites the shared positions.
Request greeksCopy(const Request& request) {
    // Only the fields the greeks code reads are filled. A field it starts to read must be added
    // here too, or it sees a default value.
    Request copy;
    copy.m_centerPrice = request.m_centerPrice;
    copy.m_targetDate = request.m_targetDate;
    copy.m_currentDate = request.m_currentDate;
    copy.m_stocks.reserve(request.m_stocks.size());
    for (const auto& stock : request.m_stocks) {
        // A new record for each stock: copying the pointer would leave both threads on the same
        // positions.
        auto own = boost::make_shared<VO::RiskChart::PerStockInfo>();
        own->m_symbol = stock->m_symbol;
        own->m_price = stock->m_price;
        own->m_shares = stock->m_shares;
        own->m_positions = stock->m_positions;
        copy.m_stocks.push_back(own);
    }
    return copy;
}

}  // namespace

RiskChart::RiskChart() : RiskChart([](std::function<void()> body) { return boost::thread(std::move(body)); }) {}

RiskChart::RiskChart(ThreadStarter startThread) : m_startThread(std::move(startThread)) {}

void RiskChart::calculate(Request& request, Reply& reply) {
    const std::int64_t n = Risks::intervalCount(request);
    // Called only for its exception. Thrown inside the chart thread, the refusal would be logged
    // there and never reach the caller.
    Risks::rangePercent(request);
    // n intervals have n + 1 end points: 20 intervals make 21 points.
    checkWork(request, static_cast<std::size_t>(n + 1));
    RISK_TOTALS totals;
    totals.resize(static_cast<std::size_t>(n + 1));

    for (const auto& stock : request.m_stocks) {
        auto& positions = stock->m_positions;
        std::sort(positions.begin(), positions.end(), &Risks::sortPositions);
        // Must precede the base prices, which are valued with the time to expiry set here.
        useLargestTimePerExpiry(positions);
        if (!stock->m_keepBasePrices)
            Risks::recalBaseTheoForPositions(positions, stock->m_symbol, stock->m_price, false);
    }

    // Taken after the preparation, so that it holds the final times and base prices, and before
    // the chart thread can change them.
    const Request greeksRequest = greeksCopy(request);
    const Request chartRequest = request;  // shares the stock records

    {
        // The threads work on this frame: nothing may leave it while one runs.
        boost::this_thread::disable_interruption keepJoining;
        // A thread that cannot start throws here; the one already running is joined on the way out.
        boost::scoped_thread<> chartThread{m_startThread(
            Deadline::carried([&] { Risks::chart(chartRequest, chartRequest.m_volShifts, totals); }))};
        {
            boost::scoped_thread<> greeksThread{m_startThread(
                Deadline::carried([&] { GreeksByExp::greeks(greeksRequest, reply.m_greeksByExpiration); }))};
            greeksThread.join();
        }
        // May run beside the chart thread: it touches only the rows, which the finished greeks
        // thread no longer writes.
        GreeksByExp::greeksTotal(reply.m_greeksByExpiration);
        chartThread.join();
    }
    // The thread bodies swallow CalculationAbandoned, so without this check a half-filled chart
    // would go out as an answer.
    if (Deadline* deadline = Deadline::current()) deadline->throwIfAbandoned();

    for (int k = 0; k < Reply::kCurves; ++k) reply.m_curves[k] = std::move(totals.m_curves[k]);
    if (request.m_shiftSwitch == 0) {
        std::fill(reply.m_curves[6].begin(), reply.m_curves[6].end(), 0.0);
        std::fill(reply.m_curves[12].begin(), reply.m_curves[12].end(), 0.0);
    }
    // Moved, never copied: a chart of many stocks or strikes holds its curves once.
    reply.m_stockCurves.reserve(totals.m_perStock.size());
    for (auto& stock : totals.m_perStock) {
        reply.m_stockCurves.emplace_back(std::move(stock.first), std::vector<std::vector<double>>());
        reply.m_stockCurves.back().second.push_back(std::move(stock.second));
    }
    reply.m_strikeSets = std::move(totals.m_strikeSets);
    reply.m_perStrike.reserve(totals.m_perStrike.size());
    for (auto& entry : totals.m_perStrike) {
        // Turned from one list per curve into one record per strike: value k of record j is curve
        // k at the j-th strike of the stock's strike set.
        RISK_TOTALS strikes = std::move(entry.second);  // freed once its records are written
        std::vector<Packets::Outgoing::PER_STRIKE> records(strikes.points());
        for (std::size_t j = 0; j < records.size(); ++j)
            for (int k = 0; k < Reply::kCurves; ++k) records[j].m_values[k] = strikes.m_curves[k][j];
        reply.m_perStrike.emplace_back(std::move(entry.first), std::move(records));
    }
}

}  // namespace RiskChart
}  // namespace models
