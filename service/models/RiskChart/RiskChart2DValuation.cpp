// One position at one price point: the current pass and the target-date pass.
#include <cmath>
#include <exception>
#include <vector>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/models/RiskChart/Risks.h"

namespace models {
namespace RiskChart {

namespace {

// The one dividend of a pass, or none, in lists reused by the thread (no allocation per pass).
class DividendLists {
public:
    void set(bool present, double amount, double time) {
        m_present = present;
        if (!present) return;
        m_amounts.assign(1, amount);
        m_times.assign(1, time);
    }
    const std::vector<double>& amounts() const { return m_present ? m_amounts : m_none; }
    const std::vector<double>& times() const { return m_present ? m_times : m_none; }

private:
    bool m_present = false;
    std::vector<double> m_amounts, m_times;
    const std::vector<double> m_none{};
};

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

    double T = p.m_timeToExpiry;
    if (!currentPass && in.m_currentDate != in.m_targetDate)
        T = g_mqnCalcDll.GetWeightedTimeToExpiration(p.m_id, in.m_targetDate / 1000.0);
    if (targetPass && T > 0.0 && T * 365.0 < 1.0) T = 1e-8;

    const bool put = p.m_isPut;
    const double sign = put ? -1.0 : 1.0;
    const double qty = p.m_quantity;
    const double K = p.m_strike;
    const double base = p.m_basePrice;

    if (!(T > 0.0)) {
        // Expired: the base price is lost; in the money at the centre it turns into shares.
        const double lost = base * 100.0 * qty;
        pnl -= lost;
        const bool inTheMoney = put ? K > in.m_centerPrice : in.m_centerPrice > K;
        const float exercisedDelta = static_cast<float>(sign) * 100.0f * p.m_quantity;
        if (inTheMoney) {
            exercisedShares += sign * 100.0 * qty;
            exercisedCost += sign * 100.0 * qty * K;
            greeks.m_delta += exercisedDelta;
        }
        // It does not depend on volatility: the shifted scenarios lose and hold the same.
        if (targetPass) {
            result.m_pnl1 -= lost;
            result.m_pnl2 -= lost;
            if (inTheMoney && shift != 0.0) {
                greeksUp.m_delta += exercisedDelta;
                greeksDown.m_delta += exercisedDelta;
            }
        }
        return;
    }

    // One dividend, moved to the date the pass values at.
    thread_local DividendLists dividends;
    const double dividendTime = p.m_dividendTime - (p.m_timeToExpiry - T);
    dividends.set(p.m_dividendAmount > 0.0f && dividendTime > 0.0, p.m_dividendAmount, dividendTime);
    const std::vector<double>& amounts = dividends.amounts();
    const std::vector<double>& times = dividends.times();

    // An index option's own underlying converges to the stock's price as expiry nears.
    double S = in.m_price;
    if (in.m_index && p.m_timeToExpiry > 0.0)
        S += T * (p.m_underlyingPrice - in.m_centerPrice / in.m_ratio) / p.m_timeToExpiry;

    const bool european = in.m_index != 0;
    const int nonStandard = p.m_nonStandard;
    const char right = put ? 'p' : 'c';
    const double r = p.m_interestRate, b = p.m_costOfCarry, vol = p.m_volatility;
    auto theoAt = [&](double v) {
        return Calculations::CalcTheoPrice(p.m_model, european, nonStandard, right, S, K, T, r, b, v, amounts, times);
    };
    // The library's greeks at volatility v, added for the quantity and the right.
    auto addGreeksAt = [&](double v, VO::GreeksVO& out) {
        double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
        g_mqnCalcDll.CalcGreeks(in.m_exerciseStyle, nonStandard, right, S, r, b, T, v, K, p.m_model, amounts, times,
                                vega, theta, rho, delta, gamma);
        out.m_delta += sign * delta * qty;
        out.m_vega += vega * qty;
        out.m_gamma += gamma * qty;
        out.m_theta += theta * qty;
        out.m_rho += rho * qty;
    };

    const double theo = theoAt(vol / 100.0);
    const double diff = theo - base;
    const double contribution = qty * (std::fabs(diff) <= 1e-6 ? 0.0 : diff * 100.0);
    pnl += contribution;

    if (targetPass) {
        if (shift != 0.0) {
            const double volUp = vol * (1.0 + shift) / 100.0;
            const double volDown = vol * (1.0 - shift) / 100.0;
            const double theoUp = theoAt(volUp);
            const double theoDown = theoAt(volDown);
            result.m_pnl1 += qty * (theoUp - base) * 100.0;
            result.m_pnl2 += qty * (theoDown - base) * 100.0;
            addGreeksAt(volUp, greeksUp);
            addGreeksAt(volDown, greeksDown);
        } else {
            result.m_pnl1 += contribution;
            result.m_pnl2 += contribution;
        }
    }
    addGreeksAt(vol / 100.0, greeks);
}

}  // namespace RiskChart
}  // namespace models
