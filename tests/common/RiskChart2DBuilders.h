#pragma once
// Positions and stocks of the two-dimensional risk chart as its tests build them: a position of
// the fields a test names, every other one zero, and a stock holding its positions.
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "service/protocol/PositionVO.h"
#include "service/protocol/RiskChart2DPackets.h"

namespace riskchart2d {

// Every field zero (a call of quantity 0, no time to expiry) until a setter names it.
class Position {
public:
    Position& id(long long foreignId) { m_p.m_id = foreignId; return *this; }
    Position& key(double expiration) { m_p.m_expiration = expiration; return *this; }
    Position& strike(float strike) { m_p.m_strike = strike; return *this; }
    Position& put(bool isPut) { m_p.m_isPut = isPut; return *this; }
    Position& quantity(float contracts) { m_p.m_quantity = contracts; return *this; }
    Position& years(double timeToExpiry) { m_p.m_timeToExpiry = timeToExpiry; return *this; }
    Position& volatility(float percent) { m_p.m_volatility = percent; return *this; }
    Position& rates(float rate, float carry) { m_p.m_interestRate = rate; m_p.m_costOfCarry = carry; return *this; }
    Position& model(int model) { m_p.m_model = model; return *this; }
    Position& base(float price) { m_p.m_basePrice = price; return *this; }
    // A dividend of the amount, `years` after the current date.
    Position& dividend(float amount, double years) {
        m_p.m_dividendAmount = amount;
        m_p.m_dividendTime = years;
        return *this;
    }

    operator VO::v3::PositionVO() const { return m_p; }

private:
    VO::v3::PositionVO m_p;
};

using StockPtr = boost::shared_ptr<VO::RiskChart::PerStockInfo>;

// A stock at its price with its shares and positions; the chart recomputes its base prices
// unless a test keeps them.
inline StockPtr stock(const std::string& symbol, double price, int shares,
                      std::vector<VO::v3::PositionVO> positions = {}) {
    StockPtr s = boost::make_shared<VO::RiskChart::PerStockInfo>();
    s->m_symbol = symbol;
    s->m_price = price;
    s->m_shares = shares;
    s->m_positions = std::move(positions);
    return s;
}

}  // namespace riskchart2d
