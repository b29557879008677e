// Greeks, time value and contract counts of the positions, one row per expiry key.
#include <algorithm>
#include <cmath>
#include <string>

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/Deadline.h"
#include "service/calc/PositionPricing.h"

namespace {

using Row = VO::GreeksByExpirationVO;

// What every position of the request is valued with.
struct RowTerms {
    float price;  // the row price: the centre, else the underlying price
    float underlying;
    bool index;
    char style;
    double valuationDate, currentDate;

    explicit RowTerms(const Packets::Incoming::GreeksByExpirationPacket& request)
        : price(request.m_centerPrice != 0.0f ? request.m_centerPrice : request.m_underlyingPrice),
          underlying(request.m_underlyingPrice),
          index(isIndexSymbol(request.m_symbol)),
          style(index ? 'e' : 'a'),
          valuationDate(request.m_valuationDate),
          currentDate(request.m_currentDate) {}
};

// One position's time to expiry, dividend, underlying price and value. The dividend is left in
// the lists for the greeks.
struct PositionTerms {
    double T, S, value;
};

PositionTerms valuePosition(const VO::v3::PositionVO& p, const RowTerms& terms, risk::DividendLists& dividends) {
    PositionTerms out;
    out.T = risk::timeToExpiryAt(p, terms.valuationDate, terms.currentDate);
    if (p.m_dividendTime > 0.0)
        dividends.set(p.m_dividendAmount, p.m_dividendTime);
    else
        dividends.clear();
    const float offset = p.m_underlyingPrice - terms.underlying;
    out.S = terms.index ? risk::indexPrice(terms.price, offset, out.T, p.m_timeToExpiry) : terms.price;
    out.value = g_mqnCalcDll.CalcTheoPrice(p.m_model, terms.index, p.m_nonStandard, risk::rightOf(p), out.S,
                                           p.m_strike, out.T, p.m_interestRate, p.m_costOfCarry,
                                           p.m_volatility / 100.0, dividends.amounts(), dividends.times());
    return out;
}

// Expired, in the money at the row price, the contracts became shares.
void addExpired(Row& row, const VO::v3::PositionVO& p, float price) {
    const float sign = p.m_isPut ? -1.0f : 1.0f;
    if ((!p.m_isPut && price > p.m_strike) || (p.m_isPut && p.m_strike > price))
        row.m_delta += sign * p.m_quantity * 100.0f;
}

// A live position's greeks, contracts and time value.
void addLive(Row& row, const VO::v3::PositionVO& p, const PositionTerms& v, const RowTerms& terms,
             const risk::DividendLists& dividends) {
    const float sign = p.m_isPut ? -1.0f : 1.0f;
    const double strike = p.m_strike;
    const double sigma = p.m_volatility / 100.0f;  // in f32
    double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
    g_mqnCalcDll.CalcGreeks(terms.style, p.m_nonStandard, risk::rightOf(p), v.S, p.m_interestRate, p.m_costOfCarry,
                            v.T, sigma, strike, p.m_model, dividends.amounts(), dividends.times(), vega, theta, rho,
                            delta, gamma);
    row.m_gamma += gamma * p.m_quantity;
    row.m_rho += rho * p.m_quantity;
    row.m_vega += vega * p.m_quantity;
    row.m_theta += theta * p.m_quantity;
    row.m_delta += delta * p.m_quantity * sign;

    // Time value: the option's value less its intrinsic value, in the money judged at the row
    // price and measured at S.
    double tv = std::isfinite(v.value) ? v.value : 0.0;
    if (!p.m_isPut) {
        row.m_calls += p.m_quantity;
        if (p.m_strike < terms.price) tv -= v.S - strike;
    } else {
        row.m_puts += p.m_quantity;
        if (p.m_strike > terms.price) tv -= strike - v.S;
    }
    row.m_timeValue += tv * p.m_quantity * 100.0;
}

// A row of a key above 0 gets its key and dollar delta and is appended. Keys of
// 0 or below (and NaN keys) are computed but give no row.
void closeRow(Row& row, double key, float price, Packets::Outgoing::GreeksByExpirationResult& reply) {
    if (!(key > 0.0)) return;
    row.m_expiration = key;
    row.m_dollarDelta = row.m_delta * price;
    reply.m_rows.push_back(row);
}

}  // namespace

void Calculations::calc(Packets::Incoming::GreeksByExpirationPacket& request,
                        Packets::Outgoing::GreeksByExpirationResult& reply) {
    Positions& positions = request.m_positions;
    // Sorted first, each expiry is one run for the adjustment; the times it gives do not depend
    // on the order.
    std::sort(positions.begin(), positions.end(),
              [](const VO::v3::PositionVO& a, const VO::v3::PositionVO& b) { return sortPositionsByExpiry(a, b); });
    adjustExpirationTime(positions);
    if (positions.empty()) return;
    const work::Nanos w = work::greeksByExpirationWork(request);
    work::refuseAbove(w, "greeks by expiration", std::to_string(positions.size()) + " positions");
    if (Deadline* deadline = Deadline::current()) deadline->setEstimate(w);

    const RowTerms terms(request);
    risk::DividendLists& dividends = risk::DividendLists::forThisThread();
    Row row;
    double last = 0.0;
    for (const VO::v3::PositionVO& p : positions) {
        Deadline::tick();
        const PositionTerms v = valuePosition(p, terms, dividends);
        if (p.m_expiration != last) {
            closeRow(row, last, terms.price, reply);
            row.reset();
            last = p.m_expiration;
        }
        if (v.T <= 0.0)
            addExpired(row, p, terms.price);
        else
            addLive(row, p, v, terms, dividends);
    }
    closeRow(row, last, terms.price, reply);
}
