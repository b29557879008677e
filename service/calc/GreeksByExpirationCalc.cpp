// Greeks, time value and contract counts of the positions, one row per expiry key.
#include <algorithm>
#include <cmath>

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/PositionPricing.h"


void Calculations::calc(Packets::Incoming::GreeksByExpirationPacket& request,
                        Packets::Outgoing::GreeksByExpirationResult& reply) {
    VO::GreeksByExpirationVO row;
    Positions& positions = request.m_positions;
    // Sorted first, each expiry is one run for the adjustment; the times it gives do not depend
    // on the order.
    std::sort(positions.begin(), positions.end(),
              [](const VO::v3::PositionVO& a, const VO::v3::PositionVO& b) { return sortPositionsByExpiry(a, b); });
    adjustExpirationTime(positions);
    if (positions.empty()) return;

    const float price = request.m_centerPrice != 0.0f ? request.m_centerPrice : request.m_underlyingPrice;
    const bool index = risk::isIndexSymbol(request.m_symbol);
    const char style = index ? 'e' : 'a';
    risk::DividendLists& dividends = risk::DividendLists::forThisThread();
    double last = 0.0;
    // Keys of 0 or below (and NaN keys) are computed but give no row.
    auto closeRow = [&] {
        if (!(last > 0.0)) return;
        row.m_expiration = last;
        row.m_dollarDelta = row.m_delta * price;
        reply.m_rows.push_back(row);
    };

    for (const VO::v3::PositionVO& p : positions) {
        const double T = risk::timeToExpiryAt(p, request.m_valuationDate, request.m_currentDate);
        if (p.m_dividendTime > 0.0)
            dividends.set(p.m_dividendAmount, p.m_dividendTime);
        else
            dividends.clear();
        const float offset = p.m_underlyingPrice - request.m_underlyingPrice;
        const double S = index ? risk::indexPrice(price, offset, T, p.m_timeToExpiry) : price;
        const double strike = p.m_strike, rate = p.m_interestRate, carry = p.m_costOfCarry;
        const char right = risk::rightOf(p);
        const double value = g_mqnCalcDll.CalcTheoPrice(p.m_model, index, p.m_nonStandard, right, S, strike, T, rate,
                                                        carry, p.m_volatility / 100.0, dividends.amounts(),
                                                        dividends.times());
        if (p.m_expiration != last) {
            closeRow();
            row.reset();
            last = p.m_expiration;
        }
        const float sign = p.m_isPut ? -1.0f : 1.0f;
        if (T <= 0.0) {
            // Expired: in the money at the row price, the contracts became shares.
            if ((!p.m_isPut && price > p.m_strike) || (p.m_isPut && p.m_strike > price))
                row.m_delta += sign * p.m_quantity * 100.0f;
            continue;
        }
        const double sigma = p.m_volatility / 100.0f;  // in f32
        double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
        g_mqnCalcDll.CalcGreeks(style, p.m_nonStandard, right, S, rate, carry, T, sigma, strike, p.m_model,
                                dividends.amounts(), dividends.times(), vega, theta, rho, delta, gamma);
        row.m_gamma += gamma * p.m_quantity;
        row.m_rho += rho * p.m_quantity;
        row.m_vega += vega * p.m_quantity;
        row.m_theta += theta * p.m_quantity;
        row.m_delta += delta * p.m_quantity * sign;

        // Time value: the option's value less its intrinsic value, in the money judged at the row
        // price and measured at S.
        double tv = std::isfinite(value) ? value : 0.0;
        if (!p.m_isPut) {
            row.m_calls += p.m_quantity;
            if (p.m_strike < price) tv -= S - strike;
        } else {
            row.m_puts += p.m_quantity;
            if (p.m_strike > price) tv -= strike - S;
        }
        row.m_timeValue += tv * p.m_quantity * 100.0;
    }
    closeRow();
}
