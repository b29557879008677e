// One position at one price point: the current pass and the target-date pass.
#include <cmath>
#include <exception>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/PositionPricing.h"
#include "service/models/RiskChart/Risks.h"

namespace models {
namespace RiskChart {

namespace {

// Where one pass adds: its profit and loss, exercised shares and their cost, its greeks, and the
// greeks of the shifted scenarios, which only the target pass fills.
struct PassSums {
    double& exercisedShares;
    double& exercisedCost;
    VO::GreeksVO& greeks;
    VO::GreeksVO& greeksUp;
    VO::GreeksVO& greeksDown;
    double& pnl;
};

// The years a pass values at: the position's own in the current pass and at equal dates, else the
// library's at the target date. In the target pass less than a day left is 1e-8 years.
double passYears(const Risks::Position& p, const LOCAL_INPUTS& in, bool currentPass, bool targetPass) {
    double T = p.m_timeToExpiry;
    if (!currentPass && in.m_currentDate != in.m_targetDate)
        T = g_mqnCalcDll.GetWeightedTimeToExpiration(p.m_id, in.m_targetDate / 1000.0);
    if (targetPass && T > 0.0 && T * 365.0 < 1.0) T = 1e-8;
    return T;
}

// Expired: the base price is lost; in the money at the centre it turns into shares.
void addExpired(const Risks::Position& p, const LOCAL_INPUTS& in, LOCAL_RESULT& result, double shift,
                const PassSums& sums, bool targetPass) {
    const double sign = p.m_isPut ? -1.0 : 1.0;
    const double qty = p.m_quantity;
    const double K = p.m_strike;
    const double lost = p.m_basePrice * 100.0 * qty;
    sums.pnl -= lost;
    const bool inTheMoney = p.m_isPut ? K > in.m_centerPrice : in.m_centerPrice > K;
    const float exercisedDelta = static_cast<float>(sign) * 100.0f * p.m_quantity;
    if (inTheMoney) {
        sums.exercisedShares += sign * 100.0 * qty;
        sums.exercisedCost += sign * 100.0 * qty * K;
        sums.greeks.m_delta += exercisedDelta;
    }
    // It does not depend on volatility: the shifted scenarios lose and hold the same.
    if (targetPass) {
        result.m_pnl1 -= lost;
        result.m_pnl2 -= lost;
        if (inTheMoney && shift != 0.0) {
            sums.greeksUp.m_delta += exercisedDelta;
            sums.greeksDown.m_delta += exercisedDelta;
        }
    }
}

// A live position in one pass: its one dividend moved to the date the pass values at, its
// underlying price, and the library's value and greeks at a volatility.
class LivePricing {
public:
    LivePricing(const Risks::Position& p, const LOCAL_INPUTS& in, double T)
        : m_p(p), m_in(in), m_T(T), m_S(underlyingPrice(p, in, T)), m_dividends(dividendAt(p, T)) {}

    double theo(double v) const {
        return Calculations::CalcTheoPrice(m_p.m_model, m_in.m_index != 0, m_p.m_nonStandard, right(), m_S, strike(),
                                           m_T, rate(), carry(), v, m_dividends.amounts(), m_dividends.times());
    }

    // The greeks at volatility v, added for the quantity and the right.
    void addGreeks(double v, VO::GreeksVO& out) const {
        double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
        g_mqnCalcDll.CalcGreeks(m_in.m_exerciseStyle, m_p.m_nonStandard, right(), m_S, rate(), carry(), m_T, v,
                                strike(), m_p.m_model, m_dividends.amounts(), m_dividends.times(), vega, theta, rho,
                                delta, gamma);
        const double sign = m_p.m_isPut ? -1.0 : 1.0;
        const double qty = m_p.m_quantity;
        out.m_delta += sign * delta * qty;
        out.m_vega += vega * qty;
        out.m_gamma += gamma * qty;
        out.m_theta += theta * qty;
        out.m_rho += rho * qty;
    }

private:
    // An index option's own underlying converges to the stock's price as expiry nears.
    static double underlyingPrice(const Risks::Position& p, const LOCAL_INPUTS& in, double T) {
        double S = in.m_price;
        if (in.m_index && p.m_timeToExpiry > 0.0)
            S += T * (p.m_underlyingPrice - in.m_centerPrice / in.m_ratio) / p.m_timeToExpiry;
        return S;
    }

    // The thread's lists, which allocate nothing once they have held one dividend.
    static const risk::DividendLists& dividendAt(const Risks::Position& p, double T) {
        risk::DividendLists& dividends = risk::DividendLists::forThisThread();
        const double dividendTime = p.m_dividendTime - (p.m_timeToExpiry - T);
        if (p.m_dividendAmount > 0.0f && dividendTime > 0.0)
            dividends.set(p.m_dividendAmount, dividendTime);
        else
            dividends.clear();
        return dividends;
    }

    char right() const { return m_p.m_isPut ? 'p' : 'c'; }
    double strike() const { return m_p.m_strike; }
    double rate() const { return m_p.m_interestRate; }
    double carry() const { return m_p.m_costOfCarry; }

    const Risks::Position& m_p;
    const LOCAL_INPUTS& m_in;
    const double m_T, m_S;
    const risk::DividendLists& m_dividends;
};

// The target pass's shifted scenarios: valued at the shifted volatilities when there is a shift,
// else they take the pass's own contribution.
void addShifted(const LivePricing& pricing, const Risks::Position& p, LOCAL_RESULT& result, double shift,
                double contribution, const PassSums& sums) {
    if (shift == 0.0) {
        result.m_pnl1 += contribution;
        result.m_pnl2 += contribution;
        return;
    }
    const double vol = p.m_volatility, qty = p.m_quantity, base = p.m_basePrice;
    const double volUp = vol * (1.0 + shift) / 100.0;
    const double volDown = vol * (1.0 - shift) / 100.0;
    const double theoUp = pricing.theo(volUp);
    const double theoDown = pricing.theo(volDown);
    result.m_pnl1 += qty * (theoUp - base) * 100.0;
    result.m_pnl2 += qty * (theoDown - base) * 100.0;
    pricing.addGreeks(volUp, sums.greeksUp);
    pricing.addGreeks(volDown, sums.greeksDown);
}

// Live: the value against the base price (a difference within 1e-6 counts 0), the shifted
// scenarios in the target pass, then the greeks at the position's volatility.
void addLive(const Risks::Position& p, const LOCAL_INPUTS& in, LOCAL_RESULT& result, double T, double shift,
             const PassSums& sums, bool targetPass) {
    const LivePricing pricing(p, in, T);
    const double vol = p.m_volatility;
    const double diff = pricing.theo(vol / 100.0) - p.m_basePrice;
    const double contribution = p.m_quantity * (std::fabs(diff) <= 1e-6 ? 0.0 : diff * 100.0);
    sums.pnl += contribution;
    if (targetPass) addShifted(pricing, p, result, shift, contribution, sums);
    pricing.addGreeks(vol / 100.0, sums.greeks);
}

}  // namespace

void Risks::combinedProcess(const Position& position, const LOCAL_INPUTS& inputs, const Shifts& shifts,
                            LOCAL_RESULT& result) {
    try {
        internalCalcs(position, inputs, result, 0.0, result.m_exercisedShares0, result.m_exercisedCost0,
                      result.m_greeks0, result.m_greeks1, result.m_greeks2, result.m_pnl0, true, false);
        const auto it = shifts.find(position.m_expiration);
        const double shift = it == shifts.end() ? 0.0 : it->second;
        internalCalcs(position, inputs, result, shift, result.m_exercisedShares3, result.m_exercisedCost3,
                      result.m_greeks3, result.m_greeks1, result.m_greeks2, result.m_pnl3, false, true);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void Risks::internalCalcs(const Position& p, const LOCAL_INPUTS& in, LOCAL_RESULT& result, double shift,
                          double& exercisedShares, double& exercisedCost, VO::GreeksVO& greeks, VO::GreeksVO& greeksUp,
                          VO::GreeksVO& greeksDown, double& pnl, bool currentPass, bool targetPass) {
    if (in.m_price == 0.0) return;
    const double T = passYears(p, in, currentPass, targetPass);
    const PassSums sums{exercisedShares, exercisedCost, greeks, greeksUp, greeksDown, pnl};
    if (!(T > 0.0))
        addExpired(p, in, result, shift, sums, targetPass);
    else
        addLive(p, in, result, T, shift, sums, targetPass);
}

}  // namespace RiskChart
}  // namespace models
