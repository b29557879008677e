#pragma once
// Small pieces shared by the risk chart of CALC_RISK_CHART_DATA, the risk table and the greeks by
// expiration.
#include <cmath>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/Deadline.h"
#include "service/calc/IndexSymbol.h"
#include "service/protocol/PositionVO.h"

namespace risk {

inline char rightOf(const VO::v3::PositionVO& p) { return p.m_isPut ? 'p' : 'c'; }

// An index option is priced off its own expiry's underlying price: the price moves by the
// position's offset from the base, in proportion to the part of its life still left at the
// valuation. A position with no life left of its own has nothing to scale by and is priced at
// the price itself.
inline double indexPrice(double price, double offset, double T, double ownT) {
    if (!(ownT > 0.0)) return price;
    return price + offset * T / ownT;
}

// A model value stored as f32. Beyond the f32 range the language leaves the conversion
// undefined; there it becomes the infinity of its sign, as rounding would make it.
inline float toF32(double v) {
    constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // FLT_MAX plus half its last step
    if (v >= kRoundsToInfinity) return HUGE_VALF;
    if (v <= -kRoundsToInfinity) return -HUGE_VALF;
    return static_cast<float>(v);
}

// The dividend lists handed to the library: at most one entry, kept per thread with its room
// reserved, so that pricing a position allocates nothing.
class DividendLists {
public:
    DividendLists() {
        m_amounts.reserve(1);
        m_times.reserve(1);
    }
    void clear() {
        m_amounts.clear();
        m_times.clear();
    }
    void set(double amount, double time) {
        clear();
        m_amounts.push_back(amount);
        m_times.push_back(time);
    }
    const std::vector<double>& amounts() const { return m_amounts; }
    const std::vector<double>& times() const { return m_times; }

    static DividendLists& forThisThread() {
        thread_local DividendLists lists;
        return lists;
    }

private:
    std::vector<double> m_amounts;
    std::vector<double> m_times;
};

// The time to expiry at a moment: the position's own at the current date, the library's at any
// other (0 for an option the library does not know).
double timeToExpiryAt(const VO::v3::PositionVO& p, double momentMs, double currentDateMs);

// The profit and loss of the list at one price (Calculations::getPositionValueEx), with the time
// to expiry of each position taken from yearsAt(index in the list, position). Positions of
// quantity 0 are skipped before their time is asked for.
template <class YearsAt>
double valueOfList(const std::string& symbol, double centre, double price,
                   const std::vector<VO::v3::PositionVO>& positions, double volatilityFactor, double ratio,
                   YearsAt yearsAt) {
    if (positions.empty()) return 0.0;
    const double base = centre / ratio;
    const bool index = isIndexSymbol(symbol);
    DividendLists& dividends = DividendLists::forThisThread();

    double exercisedShares = 0.0;
    double exercisedCost = 0.0;
    double result = 0.0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        Deadline::tick();
        const VO::v3::PositionVO& p = positions[i];
        if (p.m_quantity == 0.0f) continue;
        const double T = yearsAt(i, p);
        if (T <= 0.0) {
            result -= 100.0 * p.m_quantity * p.m_basePrice;
            // In the money at the centre: the contracts became shares bought or sold at the strike.
            const double shares = 100.0 * p.m_quantity;
            if (!p.m_isPut && p.m_strike < centre) {
                exercisedShares += shares;
                exercisedCost += shares * p.m_strike;
            } else if (p.m_isPut && p.m_strike > centre) {
                exercisedShares -= shares;
                exercisedCost -= shares * p.m_strike;
            }
            continue;
        }
        const double S = index ? indexPrice(price, p.m_underlyingPrice - base, T, p.m_timeToExpiry) : price;
        if (p.m_dividendAmount > 0.0f && p.m_dividendTime <= T)
            dividends.set(p.m_dividendAmount, p.m_dividendTime);
        else
            dividends.clear();
        const double strike = p.m_strike, rate = p.m_interestRate, carry = p.m_costOfCarry;
        const double sigma = p.m_volatility * volatilityFactor / 100.0;
        const double value = Calculations::CalcTheoPrice(p.m_model, index, p.m_nonStandard, rightOf(p), S, strike, T,
                                                         rate, carry, sigma, dividends.amounts(), dividends.times());
        result += p.m_quantity * (value - p.m_basePrice) * 100.0;
    }
    if (exercisedShares != 0.0) result += (price - exercisedCost / exercisedShares) * exercisedShares;
    return result;
}

}  // namespace risk
