// The deadline behind the work bounds: a request whose positions are slower than their weight is
// abandoned soon after its (shortened) deadline, on every thread it started, with its reason
// logged and no reply; a request within it is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/calc/ChartThreads.h"
#include "service/calc/Deadline.h"
#include "service/handlers/HandlerFactories.h"
#include "tests/common/LogCapture.h"
#include "tests/service/CostFakes.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;
using namespace std::chrono_literals;

namespace {

const double kNow = 1.7e12;
const double kLater = kNow + 3 * 86400000.0;

std::vector<PositionBytes> positions(std::size_t n) {
    std::vector<PositionBytes> list;
    for (std::size_t i = 0; i < n; ++i) {
        PositionBytes p = call(static_cast<std::int64_t>(i + 1), 100.0f, 1.8e12 + (i % 3) * 1e9, 0.5);
        p.model = 0;
        list.push_back(p);
    }
    return list;
}

struct Family {
    const char* name;
    Handlers::HandlerPtr (*make)(std::chrono::milliseconds);
    Bytes body;
    std::uint64_t calls;  // the library calls of the whole request
    const char* what;
};

std::vector<Family> families() {
    TableRequest table;
    table.levels.assign(40, 100.0f);
    table.list = positions(100);  // a value and the greeks per position and level
    ChartRequest chart;
    chart.startDate = kLater;
    chart.set1 = positions(30);  // per set, 21 x 8 values of each position and 8 times to expiry
    chart.set2 = positions(30);
    GreeksRequest greeks;
    greeks.list = positions(4000);
    Chart2DRequest chart2D;  // 11 points, 2 valuations each and, on the greeks thread, 1
    chart2D.stocks.assign(2, StockRequest());
    chart2D.stocks[0].list = chart2D.stocks[1].list = positions(100);
    Chart2DRequest fit;  // 5 solves per quoted expiry
    fit.fitSwitch = 1;
    fit.range = 0;
    fit.stocks.assign(1, StockRequest());
    fit.stocks[0].list = positions(1);
    const std::vector<SkewQuote> quotes = {{80, 21, 1}, {90, 12, 2}, {100, 5, 5}, {110, 2, 12}, {120, 1, 21}};
    for (int i = 0; i < 1000; ++i) fit.stocks[0].skews.push_back({1.8e12 + i, quotes});
    return {
        {"risk table", &Handlers::makeRiskTableHandler, table.body(), 40 * 100 * 2, "risk table"},
        {"risk chart", &Handlers::makeRiskChartDataHandler, chart.body(), 60 * (168 + 8), "risk chart"},
        {"greeks by expiration", &Handlers::makeGreeksByExpirationHandler, greeks.body(), 4000 * 2,
         "greeks by expiration"},
        {"two-dimensional chart", &Handlers::makeRiskChart2DHandler, chart2D.body(), 200 * (11 * 4 + 2),
         "two-dimensional risk chart"},
        {"two-dimensional chart, skew fit", &Handlers::makeRiskChart2DHandler, fit.body(), 5000,
         "two-dimensional risk chart"},
    };
}

class RequestDeadline : public ::testing::Test {
protected:
    void SetUp() override { costfakes::bind(); }

    FakeCalcDllScope m_scope;
    Logging::Capture m_log;
};

}  // namespace

// Every call 200 us, far above its weight: each request would take a second or more.
TEST_F(RequestDeadline, AbandonsARequestSlowerThanItsWeightOnEveryThread) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        costfakes::meter().reset();
        costfakes::meter().sleepMicros = 200;
        m_log.clear();
        std::string reason;
        std::vector<char> reply;
        try {
            reply = run(*f.make(20ms), f.body);
            reason = m_log.text();
        } catch (const CalculationAbandoned& e) {  // RISK_2D leaves it to the dispatcher
            reason = std::string("\n[error]") + e.what();
        }
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(reason.rfind(std::string("\n[error]") + f.what + " abandoned after 0.02 s, its work estimated at ", 0),
                  0u)
            << reason;
        // Both threads of the charts stopped early.
        EXPECT_LT(costfakes::meter().calls.load() * 4, f.calls);
    }
}

TEST_F(RequestDeadline, ARequestWithinItsDeadlineIsAnswered) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        costfakes::meter().reset();
        EXPECT_FALSE(run(*f.make(std::chrono::minutes(10)), f.body).empty());
        EXPECT_GE(costfakes::meter().calls.load(), f.calls);
    }
}

// The deadline is carried by the threads a request starts, and by no other.
TEST(Deadline, IsCarriedToTheThreadsOfTheRequestOnly) {
    Deadline deadline("test", 0ms);
    EXPECT_NO_THROW(Deadline::tick(Deadline::kTicksPerCheck));  // this thread carries none yet
    {
        DeadlineScope carried(&deadline);
        EXPECT_EQ(Deadline::current(), &deadline);
        bool threwThere = false;
        risk::runOnTwoThreads(
            [&] {
                try {
                    Deadline::tick(Deadline::kTicksPerCheck);
                } catch (const CalculationAbandoned& e) {
                    threwThere = std::string(e.what()) == "test abandoned after 0 s";
                }
            },
            [] {});
        EXPECT_TRUE(threwThere);
        EXPECT_TRUE(deadline.abandoned());
        // Once abandoned, the next tick gives up without waiting for the clock.
        EXPECT_THROW(Deadline::tick(), CalculationAbandoned);
        {
            DeadlineScope none(nullptr);
            EXPECT_NO_THROW(Deadline::tick(Deadline::kTicksPerCheck));
        }
        EXPECT_EQ(Deadline::current(), &deadline);
    }
    EXPECT_EQ(Deadline::current(), nullptr);
    bool carriedElsewhere = true;
    std::thread([&] { carriedElsewhere = Deadline::current() != nullptr; }).join();
    EXPECT_FALSE(carriedElsewhere);
}
