// The risk table: profit and loss and greeks of the holding at each price level, at the
// positions' volatilities and at volatilities shifted down and up.
#include <cmath>
#include <string>

#include <boost/thread/thread.hpp>

#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/Deadline.h"
#include "service/calc/PositionPricing.h"
#include "service/calc/WorkBound.h"

using Request = Packets::Incoming::RiskTableDataInputsPacket;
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
int volatilityColumns(const Request& request) {
    return request.m_volShift != 0.0f ? 3 : 1;
}

// The memory and work bounds, before any work.
void checkWork(const Request& request) {
    const std::size_t levels = request.m_priceLevels.size();
    if (levels > work::kMaxRiskTableLevels)
        throw CalculationRefused("risk table refused: " + std::to_string(levels) + " levels, more than " +
                                 std::to_string(work::kMaxRiskTableLevels));
    const work::Nanos w = work::riskTableWork(request);
    work::refuseAbove(w, "risk table",
                      std::to_string(levels) + " levels x " + std::to_string(request.m_positions.size()) +
                          " positions x " + std::to_string(volatilityColumns(request)) + " volatility columns");
    if (Deadline* deadline = Deadline::current()) deadline->setEstimate(w);
}

// What every level of the table is valued with. The centre and the factors of the shift are f32,
// as the request sends them.
struct TableTerms {
    float underlying, centre;
    double ratio, base;
    bool index;
    char style;
    std::size_t mid;
    float shift, downFactor, upFactor;
    bool shifted;
    double shares, valuationDate, currentDate;

    explicit TableTerms(const Request& request)
        : underlying(request.m_underlyingPrice),
          centre(request.m_centerPrice != 0.0f ? request.m_centerPrice : underlying),
          ratio(underlying != 0.0f ? static_cast<double>(centre) / underlying : 1.0),
          base(centre / ratio),
          index(isIndexSymbol(request.m_symbol)),
          style(index ? 'e' : 'a'),
          mid(request.m_priceLevels.size() / 2),
          shift(request.m_volShift),
          downFactor(1.0f - shift),
          upFactor(1.0f + shift),
          shifted(shift != 0.0f),
          shares(request.m_shares),
          valuationDate(request.m_valuationDate),
          currentDate(request.m_currentDate) {}
};

// One level's three items: at the positions' volatilities, lowered and raised by the shift.
struct LevelItems {
    RiskTableResultItemVO& atOwn;
    RiskTableResultItemVO& down;
    RiskTableResultItemVO& up;
};

// The price of level i: the middle level of a request without a centre price as it is, every
// other one rounded to cents.
double levelPrice(const Request& request, std::size_t i, const TableTerms& terms) {
    const float level = request.m_priceLevels[i];
    return (i == terms.mid && request.m_centerPrice == 0.0f) ? level : roundLevel(level);
}

// The profit and loss of the list and the shares at the level, at each volatility.
void addLevelPnl(const Request& request, double price, const TableTerms& terms, LevelItems items) {
    const Calculations::Positions& positions = request.m_positions;
    const double stock = (price - terms.underlying) * terms.shares;
    items.atOwn.m_pnl = Calculations::getPositionValueEx(request.m_symbol, terms.centre, price, terms.valuationDate,
                                                         terms.currentDate, positions, 0, 1.0, terms.ratio) +
                        stock;
    if (terms.shifted) {
        items.down.m_pnl = Calculations::getPositionValueEx(request.m_symbol, terms.centre, price,
                                                            terms.valuationDate, terms.currentDate, positions, 0,
                                                            terms.downFactor, terms.ratio) +
                           stock;
        items.up.m_pnl = Calculations::getPositionValueEx(request.m_symbol, terms.centre, price, terms.valuationDate,
                                                          terms.currentDate, positions, 0, terms.upFactor,
                                                          terms.ratio) +
                         stock;
    } else {
        items.down.m_pnl = items.up.m_pnl = items.atOwn.m_pnl;
    }
}

// An expired position: only an option in the money at the centre leaves shares behind.
void addExpired(const VO::v3::PositionVO& p, const TableTerms& terms, LevelItems items) {
    const float sign = p.m_isPut ? -1.0f : 1.0f;
    if ((!p.m_isPut && terms.centre > p.m_strike) || (p.m_isPut && p.m_strike > terms.centre)) {
        const float exercised = sign * p.m_quantity * 100.0f;
        items.atOwn.m_delta += exercised;
        items.down.m_delta += exercised;
        items.up.m_delta += exercised;
    }
}

// A live position: its greeks at its own volatility and, with a shift, at the lowered and the
// raised one.
void addLiveGreeks(const VO::v3::PositionVO& p, double price, double T, const TableTerms& terms,
                   risk::DividendLists& dividends, LevelItems items) {
    // The greeks always receive one dividend entry, also of amount 0.
    dividends.set(p.m_dividendAmount, p.m_dividendTime);
    const double S = terms.index ? risk::indexPrice(price, p.m_underlyingPrice - terms.base, T, p.m_timeToExpiry)
                                 : price;
    const double strike = p.m_strike, rate = p.m_interestRate, carry = p.m_costOfCarry;
    const char right = risk::rightOf(p);
    const float sign = p.m_isPut ? -1.0f : 1.0f;
    auto greeksInto = [&](RiskTableResultItemVO& item, float volatilityFactor) {
        const double sigma = volatilityFactor * p.m_volatility / 100.0f;  // in f32
        double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
        g_mqnCalcDll.CalcGreeks(terms.style, p.m_nonStandard, right, S, rate, carry, T, sigma, strike, p.m_model,
                                dividends.amounts(), dividends.times(), vega, theta, rho, delta, gamma);
        addGreeks(item, p.m_quantity, sign, vega, theta, rho, delta, gamma);
    };
    greeksInto(items.atOwn, 1.0f);
    if (terms.shifted) {
        greeksInto(items.down, terms.downFactor);
        greeksInto(items.up, terms.upFactor);
    }
}

// Level i of the three lists: the shares' delta, the profit and loss, then each position's greeks.
void valueLevel(const Request& request, std::size_t i, const TableTerms& terms, risk::DividendLists& dividends,
                LevelItems items) {
    const double price = levelPrice(request, i, terms);
    boost::this_thread::interruption_point();
    Deadline::tick();
    items.atOwn.m_delta = items.down.m_delta = items.up.m_delta = terms.shares;
    addLevelPnl(request, price, terms, items);
    for (const VO::v3::PositionVO& p : request.m_positions) {
        boost::this_thread::interruption_point();
        Deadline::tick();
        const double T = risk::timeToExpiryAt(p, terms.valuationDate, terms.currentDate);
        if (T <= 0.0)
            addExpired(p, terms, items);
        else
            addLiveGreeks(p, price, T, terms, dividends, items);
    }
    if (!terms.shifted) items.down = items.up = items.atOwn;
}

}  // namespace

void Calculations::calc(Request& request, Packets::Outgoing::RiskTableResult& reply) {
    checkWork(request);  // before any work
    const std::size_t n = request.m_priceLevels.size();
    reply.m_base.assign(n, RiskTableResultItemVO());
    reply.m_volDown.assign(n, RiskTableResultItemVO());
    reply.m_volUp.assign(n, RiskTableResultItemVO());

    Positions& positions = request.m_positions;
    adjustExpirationTime(positions);
    if (!request.m_keepBasePrices)
        recalBaseTheoForPositions(positions, request.m_symbol, request.m_underlyingPrice, 0.0, 0.0);

    const TableTerms terms(request);
    risk::DividendLists& dividends = risk::DividendLists::forThisThread();
    for (std::size_t i = 0; i < n; ++i)
        valueLevel(request, i, terms, dividends, {reply.m_base[i], reply.m_volDown[i], reply.m_volUp[i]});
    reply.m_midPrice = n > 0 ? request.m_priceLevels[terms.mid] : terms.underlying;
}
