#pragma once
// Requests of the risk chart, risk table and greeks by expiration as a client sends them, the
// handlers run on them, and readers of their replies.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "service/handlers/BaseHandler.h"
#include "service/protocol/PositionVO.h"
#include "tests/service/PacketsTestBytes.h"

namespace risktest {

using packets_test::Bytes;
using packets_test::PositionBytes;

// A live long call with no dividend, nothing else set.
inline PositionBytes call(std::int64_t id, float strike, double key, double years, float quantity = 1.0f) {
    PositionBytes p;
    p.id = id;
    p.strike = strike;
    p.expiration = key;
    p.volatility = 20.0f;
    p.quantity = quantity;
    p.isPut = 0;
    p.dividendAmount = 0.0f;
    p.dividendTime = 0.0;
    p.interestRate = 0.05f;
    p.costOfCarry = 0.03f;
    p.model = 2;
    p.timeToExpiry = years;
    p.basePrice = 0.0f;
    p.nonStandard = 0;
    p.unused = 0;
    p.underlyingPrice = 100.0f;
    return p;
}

inline PositionBytes put(std::int64_t id, float strike, double key, double years, float quantity = 1.0f) {
    PositionBytes p = call(id, strike, key, years, quantity);
    p.isPut = 1;
    return p;
}

// The position as the decoder leaves it, for the helpers that take positions directly.
inline VO::v3::PositionVO decoded(const PositionBytes& bytes) {
    packets_test::PacketStream ps(bytes.bytes());
    VO::v3::PositionVO p;
    p.init(ps.stream());
    return p;
}

inline Bytes positions(const std::vector<PositionBytes>& list) {
    Bytes b;
    for (const auto& p : list) b.append(p.bytes());
    return b;
}

struct ChartRequest {
    std::string symbol = "IBM";
    double priceStep = 0.01;
    std::int32_t dayStep = 1;
    double centre = 100.0;
    double underlying = 100.0;
    double currentDate = 1.7e12;
    double startDate = 1.7e12;
    double shares1 = 0.0;
    double shares2 = 0.0;
    std::uint8_t keepBasePrices = 1;
    std::vector<PositionBytes> set1, set2;

    Bytes body() const {
        Bytes b;
        b.str(symbol).u8(0).u8(0).f64(priceStep).f64(0).i32(dayStep).f64(0).f64(centre).f64(underlying)
            .f64(currentDate).f64(startDate).f64(shares1).f64(shares2).u8(keepBasePrices);
        b.u32(static_cast<std::uint32_t>(set1.size())).append(positions(set1));
        b.u32(static_cast<std::uint32_t>(set2.size())).append(positions(set2));
        return b;
    }
};

struct TableRequest {
    std::string symbol = "IBM";
    float volShift = 0.0f;
    double valuationDate = 1.7e12;
    double currentDate = 1.7e12;
    float underlying = 100.0f;
    float centre = 100.0f;
    float shares = 0.0f;
    std::uint8_t keepBasePrices = 1;
    std::vector<float> levels;
    std::vector<PositionBytes> list;

    Bytes body() const {
        Bytes b;
        b.str(symbol).u8(0).f32(volShift).f64(valuationDate).f64(currentDate).f32(underlying).f32(centre).f32(shares)
            .u8(keepBasePrices).u32(static_cast<std::uint32_t>(levels.size()));
        for (float l : levels) b.f32(l);
        b.u32(static_cast<std::uint32_t>(list.size())).append(positions(list));
        return b;
    }
};

struct GreeksRequest {
    std::string symbol = "IBM";
    double valuationDate = 1.7e12;
    double currentDate = 1.7e12;
    float underlying = 100.0f;
    float centre = 100.0f;
    std::vector<PositionBytes> list;

    Bytes body() const {
        Bytes b;
        b.str(symbol).f64(valuationDate).f64(currentDate).f32(underlying).f32(centre).u32(0)
            .i32(static_cast<std::int32_t>(list.size())).append(positions(list));
        return b;
    }
};

// One skew quote of RISK_2D: its strike, both call quotes at `call` and both put quotes at `put`.
struct SkewQuote {
    double strike, call, put;
};

// One stock of a RISK_2D request.
struct StockRequest {
    std::string symbol = "IBM";
    double multiplier = 1.0;
    double price = 100.0;
    std::int32_t shares = 0;
    std::uint8_t keepBasePrices = 1;
    std::vector<double> prices;
    std::vector<PositionBytes> list;
    std::vector<std::pair<double, std::vector<SkewQuote>>> skews;  // by expiry key

    Bytes body() const {
        Bytes b;
        b.str(symbol).str("").f64(multiplier).f64(price).i32(shares).u8(keepBasePrices)
            .u32(static_cast<std::uint32_t>(prices.size()));
        for (double p : prices) b.f64(p);
        b.u32(static_cast<std::uint32_t>(list.size())).append(positions(list));
        for (const auto& skew : skews) {
            b.f64(skew.first).u8(static_cast<std::uint8_t>(skew.second.size()));
            for (const SkewQuote& q : skew.second) b.f64(q.call).f64(q.call).f64(q.strike).f64(q.put).f64(q.put);
        }
        return b.f64(0.0);
    }
};

// RISK_2D: the grid of `range` in `stepMode`, then the stocks and the volatility shifts.
struct Chart2DRequest {
    std::int32_t perStrikeSwitch = 1;
    std::int32_t fitSwitch = 0;
    std::int32_t range = 10;
    std::int32_t stepMode = 2;
    double volatility = 0.0;
    double centre = 0.0;
    double targetDate = 1.7e12;
    double currentDate = 1.7e12;
    std::uint8_t shiftSwitch = 0;
    std::vector<StockRequest> stocks;
    std::vector<std::pair<double, double>> shifts;  // by expiry key

    Bytes body() const {
        Bytes b;
        b.i32(perStrikeSwitch).i32(fitSwitch).i32(range).i32(stepMode).f64(volatility).f64(centre).f64(targetDate)
            .f64(currentDate).u8(shiftSwitch).i32(static_cast<std::int32_t>(stocks.size()));
        for (const StockRequest& s : stocks) b.append(s.body());
        for (const auto& shift : shifts) b.f64(shift.first).f64(shift.second);
        return b.f64(0.0).f64(0.0);
    }
};

// The handler's reply to the body, sent with packets_test::requestId().
inline std::vector<char> run(Handlers::BaseHandler& handler, const Bytes& body) {
    packets_test::PacketStream ps(body);
    std::vector<char> reply;
    handler.handle(ps.stream(), reply, packets_test::requestId());
    return reply;
}

template <class T>
T at(const std::vector<char>& bytes, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

inline bool hasHeader(const std::vector<char>& reply, std::uint32_t type) {
    const auto expected = packets_test::replyHeader(type, static_cast<std::uint32_t>(reply.size())).data();
    return reply.size() >= expected.size() && std::equal(expected.begin(), expected.end(), reply.begin());
}

// Risk-chart reply: set 0 or 1, point 0..20; field 0 price, 1 percent, 2 + k the value at date k.
inline double chart(const std::vector<char>& reply, int set, int point, int field) {
    return at<double>(reply, 28 + set * 1680 + point * 80 + field * 8);
}

// Risk-table reply: row i, field f of 18 (P&L A B C, delta A B C, gamma, rho, theta, vega).
inline double table(const std::vector<char>& reply, std::size_t row, int field) {
    return at<double>(reply, 36 + row * 144 + field * 8);
}
enum TableField { PnlA = 0, PnlB, PnlC, DeltaA, DeltaB, DeltaC, GammaA, GammaB, GammaC, RhoA, RhoB, RhoC,
                  ThetaA, ThetaB, ThetaC, VegaA, VegaB, VegaC };

// Greeks-by-expiration reply: row i, field f (expiry key, dollar delta, delta, gamma, theta,
// vega, rho, time value, calls, puts).
inline double greeks(const std::vector<char>& reply, std::size_t row, int field) {
    return at<double>(reply, 32 + row * 80 + field * 8);
}
enum GreeksField { Key = 0, DollarDelta, Delta, Gamma, Theta, Vega, Rho, TimeValue, Calls, Puts };

}  // namespace risktest
