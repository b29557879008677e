// The work bounds of the risk table, the risk chart and RISK_2D against the real service and
// library over loopback: the smallest request above each bound is refused with its reason and no
// reply, and the session then answers the largest request at the bound. The positions cost
// nothing to value (expired, of quantity 0, or at prices of 0), so that the requests at the bounds
// are answered at once. The largest RISK_2D request of stock curves has a reply above the packet
// limit, which arrives whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;

namespace {

class WorkBoundsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_service.waitFor("\n[info]CalcDll was loaded from")) << m_service.output();
        m_client = e2e::connectToService();
        ASSERT_TRUE(m_client && m_client->connected());
    }

    void send(std::uint32_t type, const Bytes& body, unsigned char id) {
        ASSERT_LE(28 + body.size(), 5242880u);
        EXPECT_TRUE(m_client->send(
            nettest::makePacket(type, 8, static_cast<std::uint32_t>(28 + body.size()), body.data(), id)));
    }

    // The refused request first, then the accepted one: the one reply that comes is the second's.
    std::vector<char> refusedThenAnswered(std::uint32_t type, const Bytes& refused, const Bytes& accepted,
                                          const std::string& reason) {
        send(type, refused, 0x10);
        send(type, accepted, 0x40);
        std::vector<char> reply;
        EXPECT_TRUE(m_client->readPacket(reply, std::chrono::seconds(60))) << m_service.output();
        EXPECT_GE(reply.size(), 28u);
        if (reply.size() >= 28) {
            EXPECT_EQ(reply[12], 0x40) << "the reply is not the accepted request's";
        }
        EXPECT_TRUE(m_service.waitFor("\n[error]" + reason)) << m_service.output();
        return reply;
    }

    e2e::ServiceProcess m_service;
    std::unique_ptr<nettest::Client> m_client;
};

// Expired at the current date, and of quantity 0.
PositionBytes idle() { return call(1, 100, 1e12, 0.0, 0.0f); }

Bytes table(std::size_t levels, std::size_t positions) {
    TableRequest t;
    t.levels.assign(levels, 100.0f);
    t.list.assign(positions, idle());
    return t.body();
}

Bytes chart(std::size_t positions) {
    ChartRequest c;
    c.set1.assign(positions, idle());
    return c.body();
}

// One RISK_2D stock; `positions` of strike 0, all valued at prices of 0 when the stock's price is 0.
Bytes stock2D(const std::string& symbol, double price, std::size_t positions, const std::vector<double>& prices = {}) {
    Bytes b;
    b.str(symbol).str("").f64(1.0).f64(price).i32(10).u8(1).u32(static_cast<std::uint32_t>(prices.size()));
    for (double p : prices) b.f64(p);
    PositionBytes p = idle();
    p.strike = 0;
    p.quantity = 1;
    p.timeToExpiry = 0.5;
    b.u32(static_cast<std::uint32_t>(positions));
    for (std::size_t i = 0; i < positions; ++i) b.append(p.bytes());
    return b.f64(0.0);
}

// A head in step mode 2 (range + 1 points), no per-strike lists and no shifts, then the stocks.
Bytes chart2D(int range, const std::vector<Bytes>& stocks) {
    Bytes b;
    b.i32(1).i32(0).i32(range).i32(2).f64(0).f64(0).f64(1.7e12).f64(1.7e12).u8(0).i32(static_cast<std::int32_t>(stocks.size()));
    for (const Bytes& s : stocks) b.append(s);
    return b.f64(0.0).f64(0.0);
}

}  // namespace

TEST_F(WorkBoundsE2E, RiskTableAndRiskChart) {
    // Levels x positions, no shift: 857,143 x 7 = 6,000,001; 3,000 x 2,000 = 6,000,000.
    const std::vector<char> t = refusedThenAnswered(
        512, table(857143, 7), table(3000, 2000),
        "risk table refused: 857143 levels x 7 positions x 1 volatility columns = 6000001 valuations, more than "
        "6000000");
    EXPECT_EQ(t.size(), 36u + 144 * 3000);

    // 8 dates x 21 prices x 50,001 positions, then 50,000.
    const std::vector<char> c = refusedThenAnswered(
        16, chart(50001), chart(50000),
        "risk chart refused: 8 dates x 21 prices x 50001 positions = 8400168 valuations, more than 8400000");
    EXPECT_EQ(c.size(), 3396u);
}

TEST_F(WorkBoundsE2E, RiskChart2DValuationsAndStockCurves) {
    // 3,000 points x 1,000 positions x 2 passes = 6,000,000; a stock of one position at one
    // explicit price adds 2.
    const Bytes atBound = stock2D("IBM", 0, 1000);
    const std::vector<char> v = refusedThenAnswered(
        1872, chart2D(2999, {atBound, stock2D("MSFT", 0, 1, {0.0})}), chart2D(2999, {atBound}),
        "PacketProcessor has cought exception:risk chart refused: 3000 points and 0 strikes over 2 stocks of 1001 "
        "positions need 6000002 valuations, more than 6000000");
    ASSERT_GE(v.size(), 32u);
    EXPECT_EQ(at<std::uint32_t>(v, 28), 3000u);

    // Stocks x points: 101 x 9,901, then 100 x 10,000, whose reply of 9.9 MB passes the packet limit.
    std::vector<Bytes> refused(101, stock2D("R", 100, 0)), accepted;
    for (int i = 0; i < 100; ++i) accepted.push_back(stock2D("S" + std::to_string(i), 100, 0));
    const std::vector<char> s = refusedThenAnswered(
        1872, chart2D(9900, refused), chart2D(9999, accepted),
        "PacketProcessor has cought exception:risk chart refused: 101 stocks x 9901 points = 1000001 stock curve "
        "points, more than 1000000");
    const std::size_t points = 10000, rows = 2;  // the shares row and the totals
    std::size_t size = 28 + 4 + 24 * points * 8 + 4 + rows * 80 + 4 + 4 + 4;
    for (int i = 0; i < 100; ++i) size += 4 + ("S" + std::to_string(i)).size() + points * 8;
    ASSERT_EQ(s.size(), size);
    EXPECT_GT(size, 5242880u);
    EXPECT_EQ(at<std::uint32_t>(s, 0), 1872u);
    EXPECT_EQ(at<std::uint32_t>(s, 8), size);
    EXPECT_EQ(at<std::uint32_t>(s, 28), points);
    // The grid runs from 100 x (1 - 99.99) = -9,899, raised to 0, to 10,099 in steps of 2; 100
    // stocks of 10 shares each at 100.
    EXPECT_DOUBLE_EQ(at<double>(s, 32), 100 * (0 - 100) * 10.0);
    // The last stock's curve ends the per-stock entries: its last point is (10,099 - 100) x 10.
    const std::size_t lastPoint = size - 8 - 8;
    EXPECT_NEAR(at<double>(s, lastPoint), 99990.0, 1e-6);
    EXPECT_TRUE(m_service.waitFor("\n[error]packet size is very big:" + std::to_string(size))) << m_service.output();
}
