// The position helpers of the risk chart of CALC_RISK_CHART_DATA, shared by the risk table and the
// greeks by expiration.
#include <map>

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/Deadline.h"
#include "service/calc/PositionPricing.h"
#include "service/protocol/KeyOrder.h"

using VO::v3::PositionVO;

// Orders by expiry first and by strike within one expiry. Asking less both ways round tells equal
// expiries apart from a greater one, so the strike decides only a tie.
bool Calculations::sortPositions(const PositionVO& a, const PositionVO& b) {
    const KeyLess less;
    if (less(a.m_expiration, b.m_expiration)) return true;
    if (less(b.m_expiration, a.m_expiration)) return false;
    return less(a.m_strike, b.m_strike);
}

bool Calculations::sortPositionsByExpiry(const PositionVO& a, const PositionVO& b) {
    return KeyLess()(a.m_expiration, b.m_expiration);
}

void Calculations::adjustExpirationTime(Positions& positions) {
    using Smallest = std::map<double, double, KeyLess>;
    Smallest smallest;
    const KeyLess less;
    // Positions of one expiry tend to come together: a run of one key needs one look-up.
    Smallest::iterator last = smallest.end();
    for (const PositionVO& p : positions) {
        if (last == smallest.end() || !sameKey(last->first, p.m_expiration)) {
            last = smallest.lower_bound(p.m_expiration);
            // lower_bound stops at the first key not below this one, so a greater key there means
            // this expiry is new. Its own time starts the minimum, and the found place serves as
            // the insertion hint.
            if (last == smallest.end() || less(p.m_expiration, last->first)) {
                last = smallest.emplace_hint(last, p.m_expiration, p.m_timeToExpiry);
                continue;
            }
        }
        if (p.m_timeToExpiry < last->second) last->second = p.m_timeToExpiry;
    }
    last = smallest.end();
    for (PositionVO& p : positions) {
        // The find always succeeds, because the first pass entered every position's key.
        if (last == smallest.end() || !sameKey(last->first, p.m_expiration)) last = smallest.find(p.m_expiration);
        p.m_timeToExpiry = last->second;
    }
}

// Run this after adjustExpirationTime, since the base prices are computed from the adjusted times.
// valueOfList later measures profit and loss against them.
void Calculations::recalBaseTheoForPositions(Positions& positions, const std::string& symbol, double underlyingPrice,
                                             double, double) {
    const bool index = isIndexSymbol(symbol);
    risk::DividendLists& dividends = risk::DividendLists::forThisThread();
    for (PositionVO& p : positions) {
        Deadline::tick();
        // A dividend counts only if it falls no later than the expiry.
        if (p.m_dividendAmount > 0.0f && p.m_timeToExpiry >= p.m_dividendTime)
            dividends.set(p.m_dividendAmount, p.m_dividendTime);
        else
            dividends.clear();
        const double S = index ? p.m_underlyingPrice : underlyingPrice;
        const double strike = p.m_strike, rate = p.m_interestRate, carry = p.m_costOfCarry;
        // The volatility is held in percent: 25 becomes 0.25.
        const double sigma = p.m_volatility / 100.0;
        p.m_basePrice = risk::toF32(g_mqnCalcDll.CalcTheoPrice(p.m_model, index, p.m_nonStandard, risk::rightOf(p), S,
                                                               strike, p.m_timeToExpiry, rate, carry, sigma,
                                                               dividends.amounts(), dividends.times()));
    }
}

double Calculations::getPositionValueEx(const std::string& symbol, double centre, double price, double date,
                                        double currentDate, const Positions& positions, int days,
                                        double volatilityFactor, double ratio, bool) {
    // The days become a double before the product, as 25 days in milliseconds (2,160,000,000)
    // would already overflow a 32-bit int.
    const double target = date + static_cast<double>(days) * 86400000.0;
    const auto yearsAt = [&](std::size_t, const PositionVO& p) { return risk::timeToExpiryAt(p, target, currentDate); };
    return risk::valueOfList(symbol, centre, price, positions, volatilityFactor, ratio, yearsAt);
}
