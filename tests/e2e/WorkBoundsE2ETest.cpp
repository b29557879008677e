// The work and memory bounds against the real service and library over loopback. Of each risk
// family, the largest request under its weighted work bound, made of the slowest positions found,
// is answered within the deadline, and the smallest above it is refused before any work with its
// reason; the session then answers the next packet. The requests whose memory was out of
// proportion to their size are refused or answered within 100 MB, each on a fresh service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/CostlyRequests.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/QuoteStorm.h"

using namespace risktest;

namespace {

// Under the sanitizers the slowest positions take several times as long: the largest requests
// may reach the deadline, and the sanitizers' own memory hides the requests'.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr long kMemoryBoundKb = 100L * 1024L;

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

    // The next reply, which must be the one to the request of that id.
    std::vector<char> replyTo(unsigned char id) {
        std::vector<char> reply;
        EXPECT_TRUE(m_client->readPacket(reply, std::chrono::seconds(120))) << m_service.output();
        EXPECT_GE(reply.size(), 28u);
        if (reply.size() >= 28) {
            EXPECT_EQ(reply[12], static_cast<char>(id)) << "a reply to another request";
        }
        return reply;
    }

    // Sends the request, then one answered at once to show that the session goes on; true when
    // the request's reply came first.
    bool answeredBeforeTheNext(std::uint32_t type, const Bytes& body, unsigned char id) {
        const costly::Held held = costly::holdTime(*m_client, type, body, id, std::chrono::seconds(120));
        EXPECT_TRUE(held.served) << m_service.output();
        return held.answered;
    }

    // The service's peak resident memory above what it held before the request.
    void expectPeakGrowthBelowTheBound(long beforeKb) {
        const long growth = e2e::procStatusKb(m_service.pid(), "VmHWM") - beforeKb;
        std::printf("peak resident memory grown by %ld KiB\n", growth);
        if (!kSanitized) {
            EXPECT_LT(growth, kMemoryBoundKb);
        }
    }

    e2e::ServiceProcess m_service;
    std::unique_ptr<nettest::Client> m_client;
};

}  // namespace

TEST_F(WorkBoundsE2E, TheLargestRequestOfTheSlowestPositionsIsAnsweredAndOneMoreRefused) {
    unsigned char id = 0x10;
    for (const costly::Family& f : costly::families()) {
        SCOPED_TRACE(f.name);
        const std::size_t n = costly::largestAccepted(f);
        ASSERT_GT(n, 0u);
        const bool answered = answeredBeforeTheNext(f.type, f.body(n), id += 2);
        if (kSanitized && !answered)  // slowed down, it may reach the deadline
            EXPECT_TRUE(m_service.waitFor("abandoned after 10 s")) << m_service.output();
        else
            EXPECT_TRUE(answered);
        const Bytes above = f.body(n + 1);
        if (above.size() + 28 > 5242880u) continue;  // the packet limit holds it under its bound
        EXPECT_FALSE(answeredBeforeTheNext(f.type, above, id += 2));
        EXPECT_TRUE(m_service.waitFor(f.refusal)) << m_service.output();
    }
    if (!kSanitized) {
        EXPECT_EQ(m_service.output().find("abandoned after"), std::string::npos);
    }
}

// 100 stocks x 10,000 points: each stock's P&L curve alone is kept; the reply of 9.9 MB passes the
// packet limit and arrives whole.
TEST_F(WorkBoundsE2E, StockCurvesAreAnsweredWithinTheirMemoryBound) {
    const long before = e2e::procStatusKb(m_service.pid(), "VmRSS");
    send(RISK_2D, costly::stockCurves(), 0x40);
    const std::vector<char> s = replyTo(0x40);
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
    EXPECT_NEAR(at<double>(s, size - 8 - 8), 99990.0, 1e-6);
    EXPECT_TRUE(m_service.waitFor("\n[error]packet size is very big:" + std::to_string(size))) << m_service.output();
    expectPeakGrowthBelowTheBound(before);
}

namespace {

struct Refused {
    const char* name;
    std::uint32_t type;
    Bytes (*body)();
    const char* reason;
};

void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }

class MemoryBoundsE2E : public WorkBoundsE2E, public ::testing::WithParamInterface<Refused> {};

}  // namespace

// A packet full of stocks, levels, expiries or deliverable components, on a fresh service:
// refused before any work, within the memory bound.
TEST_P(MemoryBoundsE2E, AFullPacketIsRefusedWithinTheMemoryBound) {
    const long before = e2e::procStatusKb(m_service.pid(), "VmRSS");
    EXPECT_FALSE(answeredBeforeTheNext(GetParam().type, GetParam().body(), 0x50));
    EXPECT_TRUE(m_service.waitFor(GetParam().reason)) << m_service.output();
    expectPeakGrowthBelowTheBound(before);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MemoryBoundsE2E,
    ::testing::Values(
        Refused{"stocks", RISK_2D, costly::manyStocks,
                "\n[error]PacketProcessor has cought exception:two-dimensional risk chart refused: 100822 stocks, more "
                "than 10000"},
        Refused{"levels", RISK_TABLE_INPUT_DATA, costly::manyLevels,
                "\n[error]risk table refused: 1310000 levels, more than 100000"},
        Refused{"expiries", SET_CALCULATION_SETTINGS, costly::settingsExpiries,
                "\n[error]stock settings refused: 327674 expiries, more than 10000"},
        Refused{"components", SET_DELIVERY_FORMULA, costly::deliveryComponents,
                "\n[error]delivery formula refused: 291266 components, more than 1000"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });
