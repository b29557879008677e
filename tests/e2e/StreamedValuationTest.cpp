// The service's main road with the real library: settings, an option tree and streamed quotes
// from a client over loopback, and every option's results pushed back as type 261.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/StreamingClient.h"

using e2e::Market;
using e2e::PushedResult;

namespace {

// Reads pushed packets until every id in `ids` has a result or the limit passes; the latest
// result per id is kept.
std::map<long long, PushedResult> collect(nettest::Client& client, const std::set<long long>& ids,
                                          std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::map<long long, PushedResult> latest;
    const auto end = std::chrono::steady_clock::now() + limit;
    auto covered = [&] {
        for (long long id : ids)
            if (!latest.count(id)) return false;
        return true;
    };
    while (!covered() && std::chrono::steady_clock::now() < end) {
        std::vector<char> p;
        if (!client.readPacket(p, std::chrono::milliseconds(1000))) continue;
        std::vector<PushedResult> results;
        if (!e2e::parseResults(p, results)) continue;
        for (const auto& r : results) latest[r.id] = r;
    }
    return latest;
}

std::set<long long> allIds(const Market& m) {
    std::set<long long> ids;
    for (const auto& o : m.options) ids.insert(o.id);
    return ids;
}

// Every quoted option's mid IV agrees with the volatility that reprices its mid quote on the
// inputs sent back.
void checkAgainstQuotes(const Market& m, const std::map<long long, PushedResult>& results, float underlying) {
    e2e::LibraryPricer pricer;
    ASSERT_TRUE(pricer.ok());
    for (const auto& o : m.options) {
        const auto it = results.find(o.id);
        ASSERT_NE(it, results.end()) << "no result for option " << o.id;
        const PushedResult& r = it->second;
        float bid = 0, ask = 0;
        e2e::quoteOf(m, o, underlying, bid, ask);
        const double mid = (static_cast<double>(bid) + ask) / 2.0;
        EXPECT_GE(r.delta, 0.0f) << o.id;
        EXPECT_LE(r.delta, 100.0f) << o.id;
        EXPECT_LE(r.theta, 0.0f) << o.id;
        EXPECT_GT(r.years, 0.0f) << o.id;
        const double v = pricer.impliedVolatility(o.put, r.underlying, o.strike, r.years, r.rate, r.carry, mid, r.model,
                                                  r.dividendAmount, r.dividendTime);
        ASSERT_FALSE(std::isnan(v)) << "option " << o.id << " mid " << mid;
        EXPECT_NEAR(r.midIV, v * 100.0, 0.03) << "option " << o.id << (o.put ? " put " : " call ") << o.strike;
    }
}

}  // namespace

TEST(StreamedValuation, QuotesTreesSettingsAndDeliverablesReachTheClientAsPushedResults) {
    e2e::ServiceProcess svc;
    ASSERT_TRUE(svc.waitFor("\n[info]CalcDll was loaded from ")) << svc.output();
    const std::string out = svc.output();
    const std::string path = e2e::kBinDir + "/libmqnCalcsLib.dylib";
    const auto init = out.find("\nInitializing calc dll \n");
    const auto pathLine = out.find("\n" + path + "\n", init);
    const auto patternLine = out.find(e2e::kBinDir + "/Logs/TqrLocalSvc%Y-%b-%d.log\n", pathLine);
    const auto autotest = out.find("\n[info]calc Autotest :", patternLine);
    const auto loaded = out.find("\n[info]CalcDll was loaded from " + path, autotest);
    ASSERT_NE(init, std::string::npos) << out;
    EXPECT_NE(pathLine, std::string::npos) << out;
    EXPECT_NE(patternLine, std::string::npos) << out;
    ASSERT_NE(autotest, std::string::npos) << out;
    EXPECT_NE(loaded, std::string::npos) << out;
    EXPECT_GE(std::stod(out.substr(autotest + std::string("\n[info]calc Autotest :").size())), 1.0)
        << "an American call at least its intrinsic value";

    Market market(2, 5, 90.0f, 5.0f);
    const float underlying = 100.0f;
    auto client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected());
    ASSERT_TRUE(client->send(e2e::settingsPacket(market, 0.05f)));
    ASSERT_TRUE(client->send(e2e::treePacket(market)));
    ASSERT_TRUE(client->send(e2e::quotesPacket(market, underlying)));
    auto results = collect(*client, allIds(market));
    EXPECT_EQ(results.size(), market.options.size()) << svc.output();
    checkAgainstQuotes(market, results, underlying);

    // The deliverable revalues the root's options at once: they arrive in the next push.
    packets_test::Bytes formula;
    formula.str(market.symbol).str(market.root).f64(0.0).i32(1).str(market.symbol).f64(100.0).i32(100);
    ASSERT_TRUE(client->send(e2e::packet(265, formula)));
    ASSERT_TRUE(svc.waitFor("\n[info]SetDeliveryFormulaHandler:XYZ-XYZ")) << svc.output();
    EXPECT_FALSE(collect(*client, {1}, std::chrono::seconds(3)).empty()) << svc.output();

    // RESET_DATA keeps the registrations: quotes still come back.
    ASSERT_TRUE(client->send(e2e::packet(2048, packets_test::Bytes())));
    ASSERT_TRUE(svc.waitFor("\n[info]reset data")) << svc.output();
    ASSERT_TRUE(client->send(e2e::quotesPacket(market, underlying)));
    EXPECT_EQ(collect(*client, allIds(market)).size(), market.options.size()) << svc.output();

    // A second client replaces the first and, after its own tree, gets its own results.
    auto second = e2e::connectToService();
    ASSERT_TRUE(second && second->connected());
    ASSERT_TRUE(svc.waitFor("\n[info]ExternalCalcs::Clear", std::chrono::seconds(30))) << svc.output();
    std::vector<char> ignored;
    int pending = 0;  // pushes already on their way before the hand-over
    while (client->readPacket(ignored, std::chrono::seconds(5)) && pending < 1000) ++pending;
    EXPECT_LT(pending, 1000) << "the first connection is closed";
    ASSERT_TRUE(second->send(e2e::treePacket(market)));
    ASSERT_TRUE(second->send(e2e::quotesPacket(market, underlying)));
    results = collect(*second, allIds(market));
    EXPECT_EQ(results.size(), market.options.size()) << svc.output();
    checkAgainstQuotes(market, results, underlying);
}
