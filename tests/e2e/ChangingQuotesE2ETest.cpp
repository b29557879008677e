// A client whose quotes keep changing: every pushed result is one valuation of one quote the
// client sent, its mid IV and its inputs from the same valuation, never a mix of two quotes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/e2e/QuoteStorm.h"

namespace {

// The two quote sets the client alternates: the underlying at each price and every option's
// quote for it (e2e::quoteOf), so that the result's underlying price names its quote set.
constexpr float kUnderlyings[2] = {100.0f, 103.0f};

// Every pushed result, in arrival order, read on a thread of its own.
class PushedResults {
public:
    explicit PushedResults(nettest::Client& client) : m_client(client), m_thread([this] { run(); }) {}
    ~PushedResults() {
        m_stop = true;
        m_thread.join();
    }
    PushedResults(const PushedResults&) = delete;
    PushedResults& operator=(const PushedResults&) = delete;

    std::vector<e2e::PushedResult> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    // Whether every id's latest result values the underlying price given.
    bool latestAt(const e2e::Market& m, float underlying) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& o : m.options) {
            const auto it = m_latest.find(o.id);
            if (it == m_latest.end() || it->second != underlying) return false;
        }
        return true;
    }

private:
    void run() {
        while (!m_stop) {
            std::vector<char> p;
            if (!m_client.readPacket(p, std::chrono::milliseconds(200))) continue;
            std::vector<e2e::PushedResult> results;
            if (!e2e::parseResults(p, results)) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& r : results) {
                m_results.push_back(r);
                m_latest[r.id] = r.underlying;
            }
        }
    }

    nettest::Client& m_client;
    std::mutex m_mutex;
    std::vector<e2e::PushedResult> m_results;
    std::map<long long, float> m_latest;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

TEST(ChangingQuotes, EveryPushedResultIsOneValuationOfOneQuoteSent) {
    e2e::ServiceProcess svc;
    const e2e::Market market(2, 8, 85.0f, 5.0f);
    std::string failure;
    const auto client = e2e::startMarket(svc, market, failure);
    ASSERT_TRUE(client) << failure;
    PushedResults pushes(*client);

    // A packet every millisecond or so for some seconds: the quotes change while the results of
    // many pushes are valued and delivered (the service sends one result per option and push).
    constexpr int kPackets = 3000;
    for (int i = 0; i < kPackets; ++i) {
        ASSERT_TRUE(client->send(e2e::quotesPacket(market, kUnderlyings[i % 2])));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const float last = kUnderlyings[(kPackets - 1) % 2];
    ASSERT_TRUE(testaid::eventually([&] { return pushes.latestAt(market, last); }, std::chrono::seconds(60)))
        << svc.output();

    e2e::LibraryPricer pricer;
    ASSERT_TRUE(pricer.ok());
    long checked = 0, otherValuation = 0, notOneQuote = 0, bySet[2] = {0, 0};
    for (const e2e::PushedResult& r : pushes.all()) {
        const e2e::MarketOption* o = market.find(r.id);
        ASSERT_NE(o, nullptr) << r.id;
        const int set = r.underlying == kUnderlyings[0] ? 0 : 1;
        ASSERT_EQ(r.underlying, kUnderlyings[set]) << "option " << r.id;
        ++bySet[set];
        ++checked;
        // The mid IV of the result and the one of its inputs: one valuation.
        if (std::fabs(r.inputMidIV * 100.0 - r.midIV) > 1e-5 * std::fabs(r.midIV)) ++otherValuation;
        // That valuation's mid IV reprices the quote of the set its price names.
        float bid = 0, ask = 0;
        e2e::quoteOf(market, *o, kUnderlyings[set], bid, ask);
        const double mid = (double(bid) + double(ask)) / 2.0;
        const double v = pricer.impliedVolatility(o->put, r.underlying, o->strike, r.years, r.rate, r.carry, mid,
                                                  r.model, r.dividendAmount, r.dividendTime);
        if (!(std::fabs(r.midIV - v * 100.0) < 0.03)) ++notOneQuote;
    }
    std::printf("%ld results checked (%ld at %.0f, %ld at %.0f)\n", checked, bySet[0], kUnderlyings[0], bySet[1],
                kUnderlyings[1]);
    EXPECT_GT(bySet[0], 0);
    EXPECT_GT(bySet[1], 0);
    EXPECT_EQ(otherValuation, 0) << "results whose inputs are of another valuation";
    EXPECT_EQ(notOneQuote, 0) << "results that value no quote sent";
}
