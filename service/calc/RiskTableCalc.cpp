// The risk table: profit and loss and greeks of the holding at each price level, at the
// positions' volatilities and at volatilities shifted down and up.
#include <cmath>
#include <string>

#include <boost/thread/thread.hpp>

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/PositionPricing.h"
#include "service/calc/WorkBound.h"

using VO::RiskTableResultItemVO;

namespace {

// The level rounded to cents, toward zero as a truncation does; computed in f64 so that any
// level keeps its range, and a level that is not finite is left as it is.
double roundLevel(float level) {
    const double wide = level;
    if (!std::isfinite(wide)) return wide;
    return std::trunc((wide + 0.005) * 100.0) / 100.0;
}

void addGreeks(RiskTableResultItemVO& item, float quantity, double sign, double vega, double theta, double rho,
               double delta, double gamma) {
    item.m_delta += delta * quantity * sign;
    item.m_vega += vega * quantity;
    item.m_gamma += gamma * quantity;
    item.m_theta += theta * quantity;
    item.m_rho += rho * quantity;
}

// Columns B and C are valued on their own only when there is a shift.
std::uint64_t volatilityColumns(const Packets::Incoming::RiskTableDataInputsPacket& request) {
    return request.m_volShift != 0.0f ? 3 : 1;
}

void checkWork(const Packets::Incoming::RiskTableDataInputsPacket& request) {
    const std::uint64_t valuations = Calculations::riskTableValuations(request);
    if (valuations > Calculations::kMaxRiskTableValuations)
        throw CalculationRefused("risk table refused: " + std::to_string(request.m_priceLevels.size()) +
                                 " levels x " + std::to_string(request.m_positions.size()) + " positions x " +
                                 std::to_string(volatilityColumns(request)) + " volatility columns = " +
                                 std::to_string(valuations) + " valuations, more than " +
                                 std::to_string(Calculations::kMaxRiskTableValuations));
}

}  // namespace

std::uint64_t Calculations::riskTableValuations(const Packets::Incoming::RiskTableDataInputsPacket& request) {
    return saturatingProduct(saturatingProduct(request.m_priceLevels.size(), request.m_positions.size()),
                             volatilityColumns(request));
}

void Calculations::calc(Packets::Incoming::RiskTableDataInputsPacket& request,
                        Packets::Outgoing::RiskTableResult& reply) {
    checkWork(request);  // before any work
    const std::size_t n = request.m_priceLevels.size();
    reply.m_base.assign(n, RiskTableResultItemVO());
    reply.m_volDown.assign(n, RiskTableResultItemVO());
    reply.m_volUp.assign(n, RiskTableResultItemVO());

    Positions& positions = request.m_positions;
    adjustExpirationTime(positions);
    if (!request.m_keepBasePrices)
        recalBaseTheoForPositions(positions, request.m_symbol, request.m_underlyingPrice, 0.0, 0.0);

    const float underlying = request.m_underlyingPrice;
    const float centre = request.m_centerPrice != 0.0f ? request.m_centerPrice : underlying;
    const double ratio = underlying != 0.0f ? static_cast<double>(centre) / underlying : 1.0;
    const double base = centre / ratio;
    const bool index = risk::isIndexSymbol(request.m_symbol);
    const char style = index ? 'e' : 'a';
    const std::size_t mid = n / 2;
    const float shift = request.m_volShift;
    const bool shifted = shift != 0.0f;
    const float downFactor = 1.0f - shift;
    const float upFactor = 1.0f + shift;
    const double shares = request.m_shares;
    const double valuationDate = request.m_valuationDate;
    const double currentDate = request.m_currentDate;
    risk::DividendLists& dividends = risk::DividendLists::forThisThread();

    for (std::size_t i = 0; i < n; ++i) {
        const float level = request.m_priceLevels[i];
        const double price = (i == mid && request.m_centerPrice == 0.0f) ? level : roundLevel(level);
        boost::this_thread::interruption_point();

        RiskTableResultItemVO& atOwn = reply.m_base[i];
        RiskTableResultItemVO& down = reply.m_volDown[i];
        RiskTableResultItemVO& up = reply.m_volUp[i];
        atOwn.m_delta = down.m_delta = up.m_delta = shares;

        const double stock = (price - underlying) * shares;
        atOwn.m_pnl = getPositionValueEx(request.m_symbol, centre, price, valuationDate, currentDate, positions, 0,
                                         1.0, ratio) +
                      stock;
        if (shifted) {
            down.m_pnl = getPositionValueEx(request.m_symbol, centre, price, valuationDate, currentDate, positions, 0,
                                            downFactor, ratio) +
                         stock;
            up.m_pnl = getPositionValueEx(request.m_symbol, centre, price, valuationDate, currentDate, positions, 0,
                                          upFactor, ratio) +
                       stock;
        } else {
            down.m_pnl = up.m_pnl = atOwn.m_pnl;
        }

        for (const VO::v3::PositionVO& p : positions) {
            boost::this_thread::interruption_point();
            const double T = risk::timeToExpiryAt(p, valuationDate, currentDate);
            const float sign = p.m_isPut ? -1.0f : 1.0f;
            if (T <= 0.0) {
                // Expired: only an option in the money at the centre leaves shares behind.
                if ((!p.m_isPut && centre > p.m_strike) || (p.m_isPut && p.m_strike > centre)) {
                    const float exercised = sign * p.m_quantity * 100.0f;
                    atOwn.m_delta += exercised;
                    down.m_delta += exercised;
                    up.m_delta += exercised;
                }
                continue;
            }
            // The greeks always receive one dividend entry, also of amount 0.
            dividends.set(p.m_dividendAmount, p.m_dividendTime);
            const double S = index ? risk::indexPrice(price, p.m_underlyingPrice - base, T, p.m_timeToExpiry) : price;
            const double strike = p.m_strike, rate = p.m_interestRate, carry = p.m_costOfCarry;
            const char right = risk::rightOf(p);
            auto greeksInto = [&](RiskTableResultItemVO& item, float volatilityFactor) {
                const double sigma = volatilityFactor * p.m_volatility / 100.0f;  // in f32
                double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
                g_mqnCalcDll.CalcGreeks(style, p.m_nonStandard, right, S, rate, carry, T, sigma, strike, p.m_model,
                                        dividends.amounts(), dividends.times(), vega, theta, rho, delta, gamma);
                addGreeks(item, p.m_quantity, sign, vega, theta, rho, delta, gamma);
            };
            greeksInto(atOwn, 1.0f);
            if (shifted) {
                greeksInto(down, downFactor);
                greeksInto(up, upFactor);
            }
        }
        if (!shifted) down = up = atOwn;
    }
    reply.m_midPrice = n > 0 ? request.m_priceLevels[mid] : underlying;
}
