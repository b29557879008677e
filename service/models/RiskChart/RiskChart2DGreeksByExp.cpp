/*
 * Adds up greeks, contract counts and time value at the target date, in one row per expiry key.
 * The thread body walks the stocks; for each one the centre price and index flag are settled,
 * every position is valued and added to its row, and the shares follow in a row of their own. The
 * rows belong to the caller and are changed without a lock, so only one thread may use them at a
 * time. The totals are summed in a separate step, once all stocks are in.
 */
#include "service/models/RiskChart/RiskChart2DGreeksByExp.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Deadline.h"
#include "service/calc/IndexSymbol.h"

namespace models {
namespace RiskChart {

namespace {

using Row = Packets::Outgoing::GREEKS_BY_EXP;

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinCount = std::numeric_limits<std::int32_t>::min();

// A quantity as a whole count of contracts, toward zero; beyond the range it saturates and
// NaN counts 0.
std::int32_t wholeContracts(float quantity) {
    if (std::isnan(quantity)) return 0;
    // 2147483648 is exact as a float while the int32 maximum is not, and casting a value outside
    // the range is undefined. Inside it the fraction is cut: 2.9 gives 2 and -2.9 gives -2.
    if (quantity >= 2147483648.0f) return kMaxCount;
    if (quantity <= -2147483648.0f) return kMinCount;
    return static_cast<std::int32_t>(quantity);
}

// Counts add up without overflowing.
std::int32_t addCount(std::int32_t a, std::int64_t b) {
    // Summed in 64 bits first, so the maximum plus 1 is seen as too large and stays at the
    // maximum.
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > kMaxCount) return kMaxCount;
    if (sum < kMinCount) return kMinCount;
    return static_cast<std::int32_t>(sum);
}

}  // namespace

void GreeksByExp::greeks(const Request& request, Rows& rows) {
    // Ends every exception inside the thread. Rows added before a failure stay, including those of
    // a stock that was only partly done.
    try {
        for (const auto& stock : request.m_stocks)
            calcGreeksByExp(stock, request.m_targetDate, request.m_currentDate != request.m_targetDate,
                            request.m_centerPrice, rows);
    } catch (const CalculationAbandoned&) {
        // The request's deadline passed: it is not answered.
    } catch (const std::exception& e) {
        LOG_ERROR << "exception: " << e.what();
    } catch (...) {
        LOG_ERROR << "unknown exception";
    }
}

void GreeksByExp::calcGreeksByExp(const StockPtr& stock, double targetDate, bool datesDiffer, double centerPrice,
                                  Rows& rows) {
    const double center = centerPrice == 0.0 ? stock->m_price : centerPrice;
    // Same rule as on the chart thread: centre / ratio gives back the stock price, and a zero
    // price takes 1.
    const double ratio = stock->m_price == 0.0 ? 1.0 : center / stock->m_price;
    const bool index = isIndexSymbol(stock->m_symbol);
    for (const auto& position : stock->m_positions) {
        Deadline::tick();
        processPosition(position, targetDate, datesDiffer, center, index, ratio, rows);
    }

    // One row for the shares of all stocks, created even when a stock holds none.
    Row& shares = rows[0.0];
    shares.m_delta += stock->m_shares;
    shares.m_dollarDelta += center * stock->m_shares;
    // 100 shares count as one call held and one put sold: 250 shares add 2 calls and -2 puts.
    shares.m_calls = addCount(shares.m_calls, stock->m_shares / 100);
    shares.m_puts = addCount(shares.m_puts, -static_cast<std::int64_t>(stock->m_shares / 100));
}

void GreeksByExp::processPosition(const VO::v3::PositionVO& p, double targetDate, bool datesDiffer, double center,
                                  bool index, double ratio, Rows& rows) {
    const double T = datesDiffer ? g_mqnCalcDll.GetWeightedTimeToExpiration(p.m_id, targetDate / 1000.0)
                                 : p.m_timeToExpiry;

    std::vector<double> amounts, times;
    // The dividend draws nearer by the time that passes until the target date. With expiry at 0.5,
    // T at 0.4 and a dividend at 0.15, it is 0.05 away; one at 0.05 has gone by and is dropped.
    const double dividendTime = p.m_dividendTime - (p.m_timeToExpiry - T);
    if (p.m_dividendTime > 0.0 && dividendTime > 0.0) {
        amounts.assign(1, p.m_dividendAmount);
        times.assign(1, dividendTime);
    }

    // Looked up before the expiry test, so an expiry whose positions add nothing still gets a row.
    Row& row = rows[p.m_expiration];

    double S = center;
    // The gap between the option's own underlying and the stock price shrinks with the time left.
    // Centre 100, ratio 1, underlying 104, expiry 0.5 and T 0.25 give 100 + 0.25 * 4 / 0.5 = 102.
    if (index && p.m_timeToExpiry > 0.0) S = center + T * (p.m_underlyingPrice - center / ratio) / p.m_timeToExpiry;

    const bool put = p.m_isPut;
    const char right = put ? 'p' : 'c';
    const double sign = put ? -1.0 : 1.0;
    const double K = p.m_strike, qty = p.m_quantity, r = p.m_interestRate, b = p.m_costOfCarry;
    const double vol = p.m_volatility / 100.0;
    const int nonStandard = p.m_nonStandard;
    const double theo =
        g_mqnCalcDll.CalcTheoPrice(p.m_model, index, nonStandard, right, S, K, T, r, b, vol, amounts, times);

    const bool inTheMoney = put ? K > center : K < center;
    // The negated test also takes a NaN time as expired. In the money, such a position counts as
    // 100 shares per contract, so 3 puts add -300 delta; it adds no counts and no time value.
    if (!(T > 0.0)) {
        if (inTheMoney) row.m_delta += static_cast<float>(sign) * 100.0f * p.m_quantity;
        return;
    }

    double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
    g_mqnCalcDll.CalcGreeks(index ? 'e' : 'a', nonStandard, right, S, r, b, T, vol, K, p.m_model, amounts, times, vega,
                            theta, rho, delta, gamma);
    // One price that is not finite would otherwise spoil the time value of the whole row and of
    // the total.
    const double value = std::isfinite(theo) ? theo : 0.0;

    row.m_gamma += gamma * qty;
    row.m_delta += sign * delta * qty;
    row.m_rho += rho * qty;
    row.m_theta += theta * qty;
    row.m_vega += vega * qty;
    if (put)
        row.m_puts = addCount(row.m_puts, wholeContracts(p.m_quantity));
    else
        row.m_calls = addCount(row.m_calls, wholeContracts(p.m_quantity));
    row.m_contracts += qty;
    // Moneyness is judged at the centre, the intrinsic value taken at S.
    double timeValue = value;
    // A call at strike 95 worth 9, with centre 100 and S = 102, has 7 of intrinsic value and 2 of
    // time value; 3 contracts add 600.
    if (inTheMoney) timeValue = put ? value - (K - S) : value - (S - K);
    row.m_timeValue += qty * 100.0 * timeValue;
    row.m_dollarDelta += sign * delta * qty * center;
}

void GreeksByExp::greeksTotal(Rows& rows) {
    // Built outside the map and stored after the loop, so the loop never runs over the row it is
    // filling.
    Row total;
    for (const auto& entry : rows) {
        const Row& row = entry.second;
        total.m_timeValue += row.m_timeValue;
        total.m_contracts += row.m_contracts;
        total.m_calls = addCount(total.m_calls, row.m_calls);
        total.m_puts = addCount(total.m_puts, row.m_puts);
        total.m_gamma += row.m_gamma;
        total.m_delta += row.m_delta;
        total.m_theta += row.m_theta;
        total.m_vega += row.m_vega;
        total.m_rho += row.m_rho;
        total.m_dollarDelta += row.m_dollarDelta;
    }
    rows[-1.0] = total;
}

}  // namespace RiskChart
}  // namespace models
