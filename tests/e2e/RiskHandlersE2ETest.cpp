// The risk chart, the risk table and the greeks by expiration over loopback, answered by the real
// service with the real library, for one European index position whose values are checked
// against Black-Scholes-Merton computed here.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/e2e/E2ESupport.h"
#include "tests/service/FakePricing.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;

namespace {

// One fixed moment in milliseconds serves as current and valuation date in all three requests, so
// the time to expiry never depends on the clock.
const double kNow = 1.7e12;
const float kStrike = 4000, kOwnUnderlying = 4010, kBase = 150, kQuantity = 2;
const double kYears = 0.5;

// A European index call the library does not know: every value is at its own time to expiry.
PositionBytes indexCall() {
    // The expiration is derived from kYears: 0.5 * 365 = 182.5 days after kNow, in milliseconds,
    // so the date and the stated years agree.
    PositionBytes p = call(42, kStrike, kNow + kYears * 365 * 86400000.0, kYears, kQuantity);
    p.volatility = 20;
    p.interestRate = 0.05f;
    p.costOfCarry = 0.02f;
    p.model = 0;
    p.basePrice = kBase;
    // The position's own underlying, 4010, differs from the 3990 that the requests send; the gap
    // of 20 is carried into each price S expected below.
    p.underlyingPrice = kOwnUnderlying;
    return p;
}

fakepricing::Bsm bsmCall(double S, double sigma) {
    // The rates are floats widened to double, like the position's own fields; a plain 0.05 would
    // differ from 0.05f by about 7e-10.
    return fakepricing::bsm('c', S, kStrike, kYears, static_cast<double>(0.05f), static_cast<double>(0.02f), sigma);
}

void expectClose(double actual, double expected, const std::string& what) {
    // The tolerance is absolute below 1 and relative above it: an expected 20000 allows 0.002, an
    // expected 0.5 allows 1e-7.
    EXPECT_NEAR(actual, expected, 1e-7 * std::fmax(1.0, std::fabs(expected))) << what;
}

class RiskHandlersE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The client connects only once the library has loaded; a fatal failure here keeps the
        // test body from running with a null client.
        ASSERT_TRUE(m_service.waitFor("\n[info]CalcDll was loaded from")) << m_service.output();
        m_client = e2e::connectToService();
        ASSERT_TRUE(m_client && m_client->connected());
    }

    // Sends one request and reads its whole reply, checking the header.
    std::vector<char> exchange(std::uint32_t type, const Bytes& body, std::uint32_t replyType, std::size_t size) {
        const std::uint32_t total = static_cast<std::uint32_t>(28 + body.size());
        // Only EXPECT works in this method, since ASSERT needs a function that returns void.
        EXPECT_TRUE(m_client->send(nettest::makePacket(type, 8, total, body.data(), 0x30)));
        std::vector<char> reply;
        EXPECT_TRUE(m_client->read(reply, size)) << m_service.output();
        EXPECT_EQ(at<std::uint32_t>(reply, 0), replyType);
        EXPECT_EQ(at<std::uint32_t>(reply, 4), 0u);
        EXPECT_EQ(at<std::uint32_t>(reply, 8), size);
        // Bytes 12 to 27 must come back as 0x30, 0x31 and so on up to 0x3f, the pattern begun by
        // the 0x30 given to makePacket.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(reply[12 + i], static_cast<char>(0x30 + i));
        return reply;
    }

    e2e::ServiceProcess m_service;
    // Declared after m_service, so the connection is destroyed before the service process object.
    std::unique_ptr<nettest::Client> m_client;
};

}  // namespace

TEST_F(RiskHandlersE2E, ChartTableAndGreeksByExpirationOfAnIndexPosition) {
    const double centre = 4000, underlying = 3990;
    const double ratio = centre / underlying;
    // This comes back to 3990 by way of the ratio and keeps the rounding of both divisions, so
    // kOwnUnderlying - base is 20 up to rounding.
    const double base = centre / ratio;

    ChartRequest chartRequest;
    chartRequest.symbol = "^SPX";
    // With a step of 0 days the eight value columns of a point fall on one date, so the loop below
    // expects the same number in each.
    chartRequest.dayStep = 0;
    chartRequest.centre = centre;
    chartRequest.underlying = underlying;
    chartRequest.currentDate = chartRequest.startDate = kNow;
    chartRequest.shares2 = 10;
    chartRequest.set1 = {indexCall()};
    // 3396 bytes are the header's 28, two sets of 21 points with ten doubles each (3360), and one
    // more double at 3388.
    const std::vector<char> c = exchange(16, chartRequest.body(), 32, 3396);
    for (int i = 0; i < 21; ++i) {
        const double price = centre * (1 + (i - 10) * 0.01);
        // At i = 0 the price is 3600 and S is 3620; at i = 10 they are 4000 and 4020.
        const double S = price + (kOwnUnderlying - base) * kYears / kYears;
        const double pnl = kQuantity * (bsmCall(S, 20 / 100.0).value - kBase) * 100.0;
        expectClose(chart(c, 0, i, 0), price, "chart price");
        for (int k = 0; k < 8; ++k) {
            expectClose(chart(c, 0, i, 2 + k), pnl, "chart set 1, point " + std::to_string(i));
            // Set 2 holds only the 10 shares, so its line is straight: -3900 at a price of 3600,
            // 100 at 4000.
            expectClose(chart(c, 1, i, 2 + k), (price - underlying) * 10, "chart set 2, point " + std::to_string(i));
        }
    }
    EXPECT_EQ(at<double>(c, 3388), 10.0);

    TableRequest tableRequest;
    tableRequest.symbol = "^SPX";
    tableRequest.volShift = 0.1f;
    tableRequest.valuationDate = tableRequest.currentDate = kNow;
    tableRequest.underlying = static_cast<float>(underlying);
    tableRequest.centre = static_cast<float>(centre);
    tableRequest.levels = {3900, 4000, 4100};
    tableRequest.list = {indexCall()};
    // Each level takes 144 bytes, 18 doubles: six values, each in three volatility columns.
    const std::vector<char> t = exchange(512, tableRequest.body(), 512, 36 + 3 * 144);
    EXPECT_EQ(at<float>(t, 28), 4000.0f);
    EXPECT_EQ(at<std::uint32_t>(t, 32), 3u);
    const float factors[3] = {1.0f, 1.0f - 0.1f, 1.0f + 0.1f};
    for (std::size_t i = 0; i < 3; ++i) {
        const double S = tableRequest.levels[i] + (kOwnUnderlying - base) * kYears / kYears;
        for (int column = 0; column < 3; ++column) {
            const std::string what = "table level " + std::to_string(i) + " column " + std::to_string(column);
            const double pnl = kQuantity * (bsmCall(S, 20 * static_cast<double>(factors[column]) / 100).value - kBase) * 100;
            // The greeks take the volatility in single precision, the P&L above in double. Keep
            // the two apart, since float rounding comes near the 1e-7 tolerance.
            const fakepricing::Bsm g = bsmCall(S, static_cast<double>(factors[column] * 20.0f / 100.0f));
            expectClose(table(t, i, PnlA + column), pnl, what + " P&L");
            expectClose(table(t, i, DeltaA + column), g.delta * 100 * kQuantity, what + " delta");
            expectClose(table(t, i, GammaA + column), g.gamma * 100 * kQuantity, what + " gamma");
            expectClose(table(t, i, ThetaA + column), g.theta / 365 * 100 * kQuantity, what + " theta");
            // Vega and rho carry no factor of 100: counting them per percentage point divides by
            // 100, which cancels the contract's 100 units.
            expectClose(table(t, i, VegaA + column), g.vega * kQuantity, what + " vega");
            expectClose(table(t, i, RhoA + column), g.rho * kQuantity, what + " rho");
        }
    }

    GreeksRequest greeksRequest;
    greeksRequest.symbol = "^SPX";
    greeksRequest.valuationDate = greeksRequest.currentDate = kNow;
    greeksRequest.underlying = static_cast<float>(underlying);
    greeksRequest.centre = static_cast<float>(centre);
    greeksRequest.list = {indexCall()};
    const std::vector<char> g = exchange(513, greeksRequest.body(), 513, 32 + 80);
    ASSERT_EQ(at<std::uint32_t>(g, 28), 1u);
    // The gap is subtracted in single precision here, giving S = 4020, the same price as the
    // chart's middle point.
    const double S = centre + static_cast<double>(kOwnUnderlying - static_cast<float>(underlying)) * kYears / kYears;
    const fakepricing::Bsm row = bsmCall(S, static_cast<double>(20.0f / 100.0f));
    const double delta = row.delta * 100 * kQuantity;
    EXPECT_EQ(greeks(g, 0, Key), indexCall().expiration);
    expectClose(greeks(g, 0, Delta), delta, "delta");
    // Dollar delta multiplies by the centre, 4000, and not by the shifted price S.
    expectClose(greeks(g, 0, DollarDelta), delta * centre, "dollar delta");
    expectClose(greeks(g, 0, Gamma), row.gamma * 100 * kQuantity, "gamma");
    expectClose(greeks(g, 0, Theta), row.theta / 365 * 100 * kQuantity, "theta");
    expectClose(greeks(g, 0, Vega), row.vega * kQuantity, "vega");
    expectClose(greeks(g, 0, Rho), row.rho * kQuantity, "rho");
    // At the money at the row price: all of the value is time value.
    expectClose(greeks(g, 0, TimeValue), bsmCall(S, 20 / 100.0).value * kQuantity * 100, "time value");
    EXPECT_EQ(greeks(g, 0, Calls), kQuantity);
    EXPECT_EQ(greeks(g, 0, Puts), 0.0);
}
