// The service's risk handlers, at a shortened deadline, in a session: a request whose positions
// are slower than their weight is abandoned without a reply, and the session answers the packet
// behind it.
#include <gtest/gtest.h>

#include "service/handlers/HandlerRegistry.h"
#include "tests/service/CostFakes.h"
#include "tests/service/RiskTestSupport.h"
#include "tests/service/net/SessionTestSupport.h"

using namespace nettest;

namespace {

std::vector<risktest::PositionBytes> positions(std::size_t n) {
    std::vector<risktest::PositionBytes> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(risktest::call(static_cast<std::int64_t>(i + 1), 100, 1.8e12, 0.5));
    return list;
}

std::vector<char> packet(std::uint32_t type, const risktest::Bytes& body, unsigned char id) {
    return makePacket(type, PacketHeader::kProtocolVersion, static_cast<std::uint32_t>(kHeaderSize + body.size()),
                      body.data(), id);
}

// The stand-ins stay bound until the server and its session's threads are gone.
class DeadlineServer : public CustomServer {
protected:
    FakeCalcDllScope m_scope;
};

}  // namespace

TEST_F(DeadlineServer, ARequestPastItsDeadlineIsAbandonedAndTheNextPacketServed) {
    costfakes::bind();
    costfakes::meter().sleepMicros = 200;  // each call far slower than its weight
    SessionOptions options = testSessionOptions(rec);
    options.registerHandlers = [](PacketProcessor& p) { Handlers::registerAllWithDeadline(p, 50ms); };
    startServer(options);

    risktest::TableRequest table;  // 40 x 100 x 2 calls: 1.6 s
    table.levels.assign(40, 100.0f);
    table.list = positions(100);
    risktest::Chart2DRequest chart;  // 200 positions x 46 calls on two threads: 1.8 s
    chart.stocks.assign(2, risktest::StockRequest());
    chart.stocks[0].list = chart.stocks[1].list = positions(100);
    const struct {
        const char* name;
        std::uint32_t type;
        risktest::Bytes body;
        const char* reason;
    } cases[] = {
        {"risk table", RISK_TABLE_INPUT_DATA, table.body(), "\n[error]risk table abandoned after 0.05 s"},
        {"two-dimensional chart", RISK_2D, chart.body(),
         "\n[error]PacketProcessor has cought exception:two-dimensional risk chart abandoned after 0.05 s"},
    };
    Client client(m_port);
    const risktest::GreeksRequest empty;  // answered at once
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(client.send(packet(c.type, c.body, 0x10)));
        ASSERT_TRUE(client.send(packet(GREEKS_BY_EXPIRATION, empty.body(), 0x40)));
        std::vector<char> reply;
        ASSERT_TRUE(client.readPacket(reply, 30s));
        EXPECT_EQ(typeOf(reply), GREEKS_BY_EXPIRATION);
        EXPECT_EQ(reply[PacketHeader::kRequestIdOffset], 0x40) << "the abandoned request was answered";
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
    }
}
