// Option trees past the library's bound on live option records, through the real service: the
// first options are registered and valued, the rest refused and logged, and the service serves on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "service/protocol/PacketTypes.h"
#include "tests/e2e/OptionTrees.h"

namespace {

// Waits for a pushed result of the id; false when none came within the limit.
bool resultFor(nettest::Client& client, long long id, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<char> p;
    while (std::chrono::steady_clock::now() < end) {
        if (!client.readPacket(p, std::chrono::milliseconds(200))) continue;
        std::vector<e2e::PushedResult> results;
        if (!e2e::parseResults(p, results)) continue;
        for (const e2e::PushedResult& r : results)
            if (r.id == id) return true;
    }
    return false;
}

TEST(OptionTreeBound, PastTheRecordBoundTheFirstOptionsAreRegisteredTheRestRefusedAndTheServiceServes) {
    e2e::ServiceProcess svc;
    ASSERT_TRUE(svc.waitFor("\n[info]CalcDll was loaded from "));
    auto client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected());

    // 800,000 options, then 300,000 of another root on the same symbol: 200,000 fit the bound of
    // 1,000,000. Ids of the second tree from 2,000,001, call then put: the first refused is 2,200,001.
    const long long second = 2000001;
    ASSERT_TRUE(client->send(e2e::treePacket("BOUND", "BND", e2e::dailyBlocks(400, 1000), 1)));
    ASSERT_TRUE(client->send(e2e::treePacket("BOUND", "BNE", e2e::dailyBlocks(300, 500), second)));
    std::size_t at = 0;
    ASSERT_TRUE(svc.waitForAfter(at, "BOUND,BNE, options of the tree not registered: 100000",
                                 std::chrono::minutes(4)));
    EXPECT_NE(svc.output().find("\n[warning]option records at their bound of 1000000: registration refused, "
                                "foreign id 2200001"),
              std::string::npos);
    EXPECT_EQ(svc.output().find("BOUND,BND, options of the tree not registered"), std::string::npos);

    // The last option registered is valued; the first refused one is not known.
    e2e::Market quoted(1, 1, 10.0f, 0.5f, 1, 1, 2200000);
    quoted.symbol = "BOUND";
    quoted.root = "BNE";
    quoted.options.resize(1);
    quoted.options[0].put = true;
    ASSERT_TRUE(client->send(e2e::quotesPacket(quoted, 100.0f)));
    EXPECT_TRUE(resultFor(*client, 2200000, std::chrono::seconds(30)));
    quoted.firstId = 2200001;
    quoted.options[0] = {2200001, 0, 10.0f, false};
    ASSERT_TRUE(client->send(e2e::quotesPacket(quoted, 100.0f)));
    EXPECT_FALSE(resultFor(*client, 2200001, std::chrono::seconds(3)));

    // And the session serves the next request.
    ASSERT_TRUE(client->send(nettest::makePacket(REQUEST_SERVICE_INFO, 8, 28)));
    std::vector<char> reply;
    bool answered = false;
    while (!answered && client->readPacket(reply, std::chrono::seconds(10)))
        answered = nettest::typeOf(reply) == REQUEST_SERVICE_INFO;
    EXPECT_TRUE(answered);
}

}  // namespace
