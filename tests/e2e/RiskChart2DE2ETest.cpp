// RISK_2D against the real service and library over loopback: two stocks (one an index), shifts
// and the skew fit. The options are not registered, so the library values them as expired at
// the target date and knows no mid price: the target-date curves and the greeks by expiration
// then hold the shares alone, which the test checks exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/service/PacketsTestBytes.h"

using packets_test::Bytes;
using packets_test::PositionBytes;

namespace {

const int kPoints = 11;  // range 10, step mode 2

PositionBytes option(long long id, double key, float strike, bool put, float quantity, float underlying) {
    PositionBytes p;
    p.id = id;
    p.strike = strike;
    p.expiration = key;
    p.volatility = 30;
    p.quantity = quantity;
    p.isPut = put ? 1 : 0;
    p.dividendAmount = 0;
    p.dividendTime = 0;
    p.interestRate = 0.05f;
    p.costOfCarry = 0.05f;
    p.model = 0;
    p.timeToExpiry = 0.25;
    p.basePrice = 1;
    p.nonStandard = 0;
    p.underlyingPrice = underlying;
    return p;
}

Bytes stock(const std::string& symbol, double price, std::int32_t shares, const std::vector<PositionBytes>& positions,
            double key) {
    Bytes b;
    b.str(symbol).str("").f64(1.0).f64(price).i32(shares).u8(0).u32(0);
    b.u32(static_cast<std::uint32_t>(positions.size()));
    for (const auto& p : positions) b.append(p.bytes());
    // Five quotes around the price: puts below and at the middle, calls above.
    b.f64(key).u8(5);
    for (int k = 0; k < 5; ++k) {
        const double strike = price * (0.8 + 0.1 * k);
        const double call = std::max(price - strike, 0.0) + price * 0.03;
        const double put = std::max(strike - price, 0.0) + price * 0.03;
        b.f64(call).f64(call).f64(strike).f64(put).f64(put);
    }
    b.f64(0.0);
    return b;
}

// The grid of one stock centred on its own price, as the client draws it.
std::vector<double> grid(double c) {
    std::vector<double> points;
    const double step = (c * 10 * 1.0 / 50.0) / (kPoints - 1);
    double x = c * (1.0 - 10 * 1.0 / 100.0);
    for (int i = 0; i < kPoints; ++i, x += step) points.push_back(std::max(0.0, x));
    return points;
}

class Reader {
public:
    explicit Reader(const std::vector<char>& bytes) : m_bytes(bytes) {}
    template <class T>
    T get() {
        T v{};
        if (m_at + sizeof v <= m_bytes.size()) std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
        m_at += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = get<std::uint32_t>();
        std::string s(m_bytes.data() + std::min(m_at, m_bytes.size()), std::min<std::size_t>(n, m_bytes.size() - std::min(m_at, m_bytes.size())));
        m_at += n;
        return s;
    }
    std::vector<double> doubles(std::size_t n) {
        std::vector<double> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(get<double>());
        return v;
    }
    std::size_t at() const { return m_at; }

private:
    const std::vector<char>& m_bytes;
    std::size_t m_at = 0;
};

TEST(RiskChart2DE2E, TwoStocksWithShiftsAndTheFitOverLoopback) {
    e2e::ServiceProcess svc;
    ASSERT_TRUE(svc.waitFor("CalcDll was loaded from ")) << svc.output();
    auto client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected());

    const double now = std::floor(std::chrono::duration<double, std::milli>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    const double target = now + 30 * 86400000.0;
    const double ibmKey = 1.8e12, spxKey = 1.9e12;
    Bytes body;
    body.i32(0).i32(1).i32(10).i32(2).f64(0).f64(0).f64(target).f64(now).u8(1).i32(2);
    // Out of the money at the centre, so that expiring turns nothing into shares.
    body.append(stock("IBM", 100, 300, {option(101, ibmKey, 120, false, 2, 100), option(102, ibmKey, 80, true, -1, 100)},
                      ibmKey));
    body.append(stock("^SPX", 4000, -20, {option(201, spxKey, 4400, false, 1, 4010)}, spxKey));
    body.f64(ibmKey).f64(0.1).f64(spxKey).f64(0.2).f64(0.0).f64(0.0);
    const auto packet = nettest::makePacket(1872, 8, static_cast<std::uint32_t>(28 + body.size()), body.data(), 3);
    ASSERT_TRUE(client->send(packet));

    std::vector<char> reply;
    ASSERT_TRUE(client->readPacket(reply, std::chrono::seconds(60))) << svc.output();

    const std::size_t rows = 4;  // -1.0, 0.0 and the two expiry keys
    const std::size_t size = 28 + 4 + 24 * kPoints * 8 + 4 + rows * 80 + 4 + (4 + 3 + kPoints * 8) +
                             (4 + 4 + kPoints * 8) + 4 + (8 + 3 + 16) + (8 + 4 + 8) + 4 + (8 + 3 + 2 * 192) +
                             (8 + 4 + 192);
    ASSERT_EQ(reply.size(), size) << svc.output();
    Reader r(reply);
    EXPECT_EQ(r.get<std::uint32_t>(), 1872u);
    EXPECT_EQ(r.get<std::uint32_t>(), 0u);
    EXPECT_EQ(r.get<std::uint32_t>(), size);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r.get<char>(), static_cast<char>(3 + i));
    ASSERT_EQ(r.get<std::uint32_t>(), static_cast<std::uint32_t>(kPoints));
    std::vector<std::vector<double>> wire;
    for (int i = 0; i < 24; ++i) wire.push_back(r.doubles(kPoints));

    const auto ibm = grid(100), spx = grid(4000);
    std::vector<double> sharesPnl;
    for (int i = 0; i < kPoints; ++i) sharesPnl.push_back((ibm[i] - 100) * 300 + (spx[i] - 4000) * -20);
    const std::vector<double> sharesDelta(kPoints, 280.0), zeros(kPoints, 0.0);
    // Wire positions 7-12: target date at the own volatility: P&L, delta, gamma, theta, vega, rho.
    EXPECT_EQ(wire[6], sharesPnl);
    EXPECT_EQ(wire[7], sharesDelta);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(wire[i], zeros) << i;
    // 13-24: the shifted pairs, P&L, delta, then gamma, theta, vega, rho.
    EXPECT_EQ(wire[12], sharesPnl);
    EXPECT_EQ(wire[13], sharesPnl);
    EXPECT_EQ(wire[14], sharesDelta);
    EXPECT_EQ(wire[15], sharesDelta);
    for (int i = 16; i < 24; ++i) EXPECT_EQ(wire[i], zeros) << i;
    // The current date prices the live options: their delta and vega show beside the shares.
    for (int i = 0; i < 6; ++i)
        for (double v : wire[i]) EXPECT_TRUE(std::isfinite(v)) << i;
    EXPECT_NE(wire[1][5], 280.0);
    EXPECT_NE(wire[4][5], 0.0);

    std::map<double, std::vector<double>> byKey;
    ASSERT_EQ(r.get<std::uint32_t>(), rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const double key = r.get<double>();
        std::vector<double> values = r.doubles(7);  // dollar delta, delta, gamma, time value, rho, theta, contracts
        values.push_back(r.get<std::int32_t>());
        values.push_back(r.get<std::int32_t>());
        values.push_back(r.get<double>());  // vega
        byKey[key] = values;
    }
    const std::vector<double> shares = {100.0 * 300 + 4000.0 * -20, 280, 0, 0, 0, 0, 0, 3, -3, 0};
    EXPECT_EQ(byKey.at(-1.0), shares);
    EXPECT_EQ(byKey.at(0.0), shares);
    EXPECT_EQ(byKey.at(ibmKey), std::vector<double>(10, 0.0));
    EXPECT_EQ(byKey.at(spxKey), std::vector<double>(10, 0.0));

    ASSERT_EQ(r.get<std::uint32_t>(), 2u);
    EXPECT_EQ(r.text(), "IBM");
    std::vector<double> ibmPnl;
    for (int i = 0; i < kPoints; ++i) ibmPnl.push_back((ibm[i] - 100) * 300);
    EXPECT_EQ(r.doubles(kPoints), ibmPnl);
    EXPECT_EQ(r.text(), "^SPX");
    r.doubles(kPoints);

    ASSERT_EQ(r.get<std::uint32_t>(), 2u);
    EXPECT_EQ(r.text(), "IBM");
    ASSERT_EQ(r.get<std::uint32_t>(), 2u);
    EXPECT_EQ(r.doubles(2), (std::vector<double>{80, 120}));
    EXPECT_EQ(r.text(), "^SPX");
    ASSERT_EQ(r.get<std::uint32_t>(), 1u);
    EXPECT_EQ(r.get<double>(), 4400);

    ASSERT_EQ(r.get<std::uint32_t>(), 2u);
    EXPECT_EQ(r.text(), "IBM");
    ASSERT_EQ(r.get<std::uint32_t>(), 2u);
    for (double strike : {80.0, 120.0}) {
        const auto record = r.doubles(24);
        EXPECT_EQ(record[6], (strike - 100) * 300) << strike;  // target-date P&L, wire position 7
        EXPECT_EQ(record[7], 300) << strike;
    }
    EXPECT_EQ(r.text(), "^SPX");
    ASSERT_EQ(r.get<std::uint32_t>(), 1u);
    EXPECT_EQ(r.doubles(24)[6], (4400.0 - 4000) * -20);
    EXPECT_EQ(r.at(), size);

    EXPECT_TRUE(svc.waitFor("\n[info]calcFittedSkewSpline")) << svc.output();
    EXPECT_EQ(svc.output().find("exception: "), std::string::npos) << svc.output();
}

}  // namespace
