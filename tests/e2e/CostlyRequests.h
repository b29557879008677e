#pragma once
// Requests of each risk family made of the slowest positions found, sized by their work bound,
// and the requests whose memory or work was out of proportion to their size before the bounds
// weighed them. Shared by the end-to-end tests and the loopback benchmark.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/calc/WorkBound.h"
#include "tests/service/NetTestSupport.h"
#include "service/models/RiskChart/Risks.h"
#include "service/protocol/PacketHeader.h"
#include "service/protocol/RiskChart2DPackets.h"
#include "service/protocol/RiskChartPackets.h"
#include "tests/service/RiskTestSupport.h"

namespace costly {

using risktest::Bytes;
using risktest::PositionBytes;

const double kNow = 1.7e12;
constexpr double kSlowestPrice = 1.98;  // the price at which the slowest position is valued

// The slowest value and greeks found for a position (9 us together): a Roll-Geske-Whaley call
// 160 times out of the money, under two days from expiry, at 468 % and a rate of 183 %, with a
// dividend before expiry. The library does not know it: at the current date it is valued at its
// own time to expiry.
inline PositionBytes slowest(std::int64_t id) {
    PositionBytes p = risktest::call(id, 316.5f, 1.8e12, 0.00527, 1.0f);
    p.volatility = 468.0f;
    p.interestRate = 1.83f;
    p.costOfCarry = 1.83f;
    p.model = 3;
    p.dividendAmount = 1.825f;
    p.dividendTime = 0.00214;
    p.basePrice = 0.01f;
    p.underlyingPrice = static_cast<float>(kSlowestPrice);
    return p;
}

inline std::vector<PositionBytes> slowest(std::size_t n, std::int64_t firstId = 1) {
    std::vector<PositionBytes> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(slowest(firstId + static_cast<std::int64_t>(i)));
    return list;
}

// A model-1 position, whose skew solves are 100-step trees split by its dividend after a third of
// their steps, at the slowest inputs found for one (a stock at 627,500, strikes near 8,349).
constexpr double kTreeStockPrice = 627500;
inline PositionBytes treePosition(std::int64_t id, double key) {
    PositionBytes p = risktest::call(id, 8349.0f, key, 3.146, 1.0f);
    p.model = 1;
    p.interestRate = -0.0371f;
    p.costOfCarry = -0.66f;
    p.dividendAmount = 0.0f;
    p.dividendTime = 1.121;
    return p;
}

// Five quotes, the calls above any value a volatility can give: each call solve widens its
// bracket 19 times and gives up.
inline std::vector<risktest::SkewQuote> slowQuotes() {
    return {{8000, 1e7, 1}, {8200, 1e7, 2}, {8349, 1e7, 5}, {8500, 1e7, 12}, {8700, 1e7, 21}};
}

// ---- each family's request of size n ----

inline Bytes table(std::size_t levels, std::size_t positions) {
    risktest::TableRequest r;
    r.volShift = 0.1f;
    r.underlying = r.centre = static_cast<float>(kSlowestPrice);
    r.levels.assign(levels, static_cast<float>(kSlowestPrice));
    r.list = slowest(positions);
    return r.body();
}

// All eight dates at the current date: every value at the positions' own time to expiry. One set
// holds every position: its one thread does all the work.
inline Bytes chart(std::size_t positions) {
    risktest::ChartRequest r;
    r.centre = r.underlying = kSlowestPrice;
    r.dayStep = 0;
    r.set1 = slowest(positions);
    return r.body();
}

inline Bytes greeks(std::size_t positions) {
    risktest::GreeksRequest r;
    r.underlying = r.centre = static_cast<float>(kSlowestPrice);
    r.list = slowest(positions);
    return r.body();
}

// 1,000 points, all explicit prices at the slowest (a grid that wide would be mostly 0): the
// current and the target pass, both at the current date.
inline Bytes chart2D(std::size_t positions, std::size_t points = 1000) {
    risktest::Chart2DRequest r;
    r.range = static_cast<std::int32_t>(points) - 1;
    risktest::StockRequest s;
    s.price = kSlowestPrice;
    s.prices.assign(points, kSlowestPrice);
    s.list = slowest(positions);
    r.stocks = {s};
    return r.body();
}

// One stock, each expiry one tree position and its five slow quotes, one point.
inline Bytes fit(std::size_t expiries) {
    risktest::Chart2DRequest r;
    r.fitSwitch = 1;
    r.range = 0;
    risktest::StockRequest s;
    s.price = kTreeStockPrice;
    for (std::size_t i = 0; i < expiries; ++i) {
        const double key = 1.8e12 + static_cast<double>(i) * 1000.0;
        s.list.push_back(treePosition(static_cast<std::int64_t>(i + 1), key));
        s.skews.push_back({key, slowQuotes()});
    }
    r.stocks = {s};
    return r.body();
}

// ---- their work ----

template <class Packet>
Packet decoded(const Bytes& body) {
    return packets_test::decode<Packet>(body);
}

inline work::Nanos chart2DWork(const Bytes& body) {
    const auto r = decoded<Packets::Incoming::RiskChart2DInputsPacket>(body);
    const std::int64_t points = models::RiskChart::Risks::intervalCount(r) + 1;
    return work::chart2DWork(r, static_cast<std::size_t>(points)).work;
}

struct Family {
    std::string name;
    std::uint32_t type;
    std::function<Bytes(std::size_t)> body;
    std::function<work::Nanos(const Bytes&)> work;
    std::string refusal;  // the start of the refusal's log line
};

inline std::vector<Family> families() {
    using namespace Packets::Incoming;
    const std::string dispatcher = "\n[error]PacketProcessor has cought exception:";
    return {
        {"risk table, 50 positions", RISK_TABLE_INPUT_DATA, [](std::size_t n) { return table(n, 50); },
         [](const Bytes& b) { return work::riskTableWork(decoded<RiskTableDataInputsPacket>(b)); },
         "\n[error]risk table refused: "},
        {"risk chart", CALC_RISK_CHART_DATA, chart,
         [](const Bytes& b) { return work::riskChartWork(decoded<RiskChartDataPacket>(b)); },
         "\n[error]risk chart refused: "},
        {"two-dimensional chart, 1,000 points", RISK_2D, [](std::size_t n) { return chart2D(n); }, chart2DWork,
         dispatcher + "two-dimensional risk chart refused: "},
        {"two-dimensional chart with the skew fit", RISK_2D, fit, chart2DWork,
         dispatcher + "two-dimensional risk chart refused: "},
        {"greeks by expiration", GREEKS_BY_EXPIRATION, greeks,
         [](const Bytes& b) { return work::greeksByExpirationWork(decoded<GreeksByExpirationPacket>(b)); },
         "\n[error]greeks by expiration refused: "},
    };
}

// The largest size whose request is within the work bound and the packet limit.
inline std::size_t largestAccepted(const Family& f) {
    const auto fits = [&](std::size_t n) {
        const Bytes b = f.body(n);
        return b.size() + PacketHeader::kSize <= PacketHeader::kMaxPacketSize && f.work(b) <= work::kMaxWork;
    };
    std::size_t low = 0, high = 1;
    while (fits(high)) low = high, high *= 2;
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        (fits(mid) ? low : high) = mid;
    }
    return low;
}

// ---- the largest requests of each family under the bounds before they were weighed ----

inline std::vector<std::pair<std::string, Bytes>> largestBeforeWeights() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.push_back({"risk table, 2,000 positions x 1,000 levels x 3", table(1000, 2000)});
    out.push_back({"risk chart, 50,000 positions", chart(50000)});
    out.push_back({"two-dimensional chart, 3,000 positions x 1,000 points x 2", chart2D(3000)});
    out.push_back({"two-dimensional chart with the skew fit, 18,525 expiries", fit(18525)});
    return out;
}

// ---- requests whose memory was out of proportion to their size ----

// 100 stocks without positions x 10,000 points (a request of 5,297 bytes).
inline Bytes stockCurves() {
    risktest::Chart2DRequest r;
    r.range = 9999;
    for (int i = 0; i < 100; ++i) {
        risktest::StockRequest s;
        s.symbol = "S" + std::to_string(i);
        s.shares = 10;
        r.stocks.push_back(s);
    }
    return r.body();
}

// 100,822 stocks without positions x 9 points (5.24 MB).
inline Bytes manyStocks() {
    risktest::Chart2DRequest r;
    r.range = 8;
    risktest::StockRequest s;
    s.shares = 10;
    for (int i = 0; i < 100822; ++i) {
        s.symbol = std::to_string(1000000 + i);
        r.stocks.push_back(s);
    }
    return r.body();
}

// 1,310,000 price levels, no positions (5.24 MB).
inline Bytes manyLevels() {
    risktest::TableRequest r;
    r.levels.assign(1310000, 100.0f);
    return r.body();
}

// SET_CALCULATION_SETTINGS for one symbol: as many expiries (a day apart) with their rate
// pairs, or as many dividends, as a packet holds.
inline Bytes settings(bool dividends) {
    Bytes b;
    b.f64(1.7e12).str("IBM").u8(1);
    const std::size_t n = (PacketHeader::kMaxPacketSize - PacketHeader::kSize - 64) / 16;
    const std::size_t expiries = dividends ? 1 : n;
    b.i32(static_cast<std::int32_t>(expiries));
    for (std::size_t i = 0; i < expiries; ++i) b.f64(1.7e12 + static_cast<double>(i) * 86400000.0);
    b.i32(1);
    for (std::size_t i = 0; i < expiries; ++i) b.f32(0.05f).f32(0.03f);
    b.i32(dividends ? static_cast<std::int32_t>(n) : 0);
    for (std::size_t i = 0; dividends && i < n; ++i) b.f64(1.7e12 + static_cast<double>(i) * 86400000.0).f32(0.5f).i32(0);
    return b;
}
inline Bytes settingsExpiries() { return settings(false); }
inline Bytes settingsDividends() { return settings(true); }

// SET_DELIVERY_FORMULA: as many components, each a symbol of its own, as a packet holds.
inline Bytes deliveryComponents() {
    Bytes b;
    b.str("DLV").str("DLV1").f64(10.0);
    const std::size_t n = (PacketHeader::kMaxPacketSize - PacketHeader::kSize - 64) / 18;
    b.i32(static_cast<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i) b.str(std::to_string(100000 + i)).f64(1.0);
    return b.i32(100);
}

// ---- over loopback ----

struct Held {
    bool answered = false;  // the request's reply came before the next one's
    bool served = false;    // the next one was answered
    double seconds = 0;     // from sending the request to the next one's reply
};

// Sends the request, then one answered at once (greeks by expiration without positions), and
// reads replies until that one's: how long the request held the service, and whether it was
// answered.
inline Held holdTime(nettest::Client& client, std::uint32_t type, const Bytes& body, unsigned char id,
                     std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto packet = [](std::uint32_t t, const Bytes& b, unsigned char i) {
        return nettest::makePacket(t, PacketHeader::kProtocolVersion,
                                   static_cast<std::uint32_t>(PacketHeader::kSize + b.size()), b.data(), i);
    };
    Held held;
    const auto start = std::chrono::steady_clock::now();
    const unsigned char next = static_cast<unsigned char>(id + 1);
    if (!client.send(packet(type, body, id)) ||
        !client.send(packet(GREEKS_BY_EXPIRATION, risktest::GreeksRequest().body(), next)))
        return held;
    for (;;) {
        std::vector<char> reply;
        if (!client.readPacket(reply, std::chrono::duration_cast<std::chrono::milliseconds>(limit)) ||
            reply.size() < PacketHeader::kSize)
            return held;
        const char replyId = reply[PacketHeader::kRequestIdOffset];
        if (replyId == static_cast<char>(next)) break;
        held.answered = held.answered || replyId == static_cast<char>(id);
    }
    held.served = true;
    held.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return held;
}

}  // namespace costly
