// The work bounds against the work the calculations do. With every library call charged its
// weight, no request's calls come to more than its estimate (nor to much less); the largest
// request under each work bound is answered and the smallest above it refused before any call;
// the memory bounds count levels, stocks and points also without positions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/HandlerFactories.h"
#include "service/handlers/RiskHandlers.h"
#include "service/models/RiskChart/Risks.h"
#include "tests/common/LogCapture.h"
#include "tests/service/CostFakes.h"
#include "tests/service/RiskTestSupport.h"

using namespace risktest;

namespace {

const double kNow = 1.7e12;
const double kLater = kNow + 3 * 86400000.0;

// A live position of the model and right, with or without a dividend before expiry.
PositionBytes position(std::int64_t id, int model, bool put, bool dividend, double key = 1.8e12) {
    PositionBytes p = (put ? risktest::put : call)(id, 90.0f + static_cast<float>(id % 20), key, 0.5, 2.0f);
    p.model = model;
    p.dividendAmount = dividend ? 0.5f : 0.0f;
    p.dividendTime = 0.1;
    p.basePrice = 1.0f;
    return p;
}

// Every model and right, with and without a dividend, over three expiries.
std::vector<PositionBytes> mixed(std::int64_t firstId = 1) {
    std::vector<PositionBytes> list;
    for (int model = 0; model <= 5; ++model)
        for (int put = 0; put <= 1; ++put)
            for (int dividend = 0; dividend <= 1; ++dividend) {
                const std::int64_t id = firstId + static_cast<std::int64_t>(list.size());
                list.push_back(position(id, model, put, dividend, 1.8e12 + static_cast<double>(id % 3) * 1e9));
            }
    return list;
}

// The costliest positions: model-3 calls with a dividend.
std::vector<PositionBytes> costly(std::size_t n) {
    std::vector<PositionBytes> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(position(static_cast<std::int64_t>(i + 1), 3, false, true));
    return list;
}

struct Answered {
    work::Nanos estimate = 0;
    std::vector<char> reply;
};

// The request's estimate, and the handler's reply to it.
template <class Packet, class Handler, class Request>
Answered answered(const Request& r, work::Nanos (*estimate)(const Packet&)) {
    Answered out;
    out.estimate = estimate(packets_test::decode<Packet>(r.body()));
    Handler handler;
    out.reply = run(handler, r.body());
    return out;
}

Answered table(const TableRequest& r) {
    return answered<Packets::Incoming::RiskTableDataInputsPacket, Handlers::RiskTableHandler>(r, work::riskTableWork);
}

Answered chart(const ChartRequest& r) {
    return answered<Packets::Incoming::RiskChartDataPacket, Handlers::RiskChartDataHandler>(r, work::riskChartWork);
}

Answered greeks(const GreeksRequest& r) {
    return answered<Packets::Incoming::GreeksByExpirationPacket, Handlers::GreeksByExpirationHandler>(
        r, work::greeksByExpirationWork);
}

Answered chart2D(const Chart2DRequest& r) {
    Answered out;
    const auto decoded = packets_test::decode<Packets::Incoming::RiskChart2DInputsPacket>(r.body());
    const std::int64_t points = models::RiskChart::Risks::intervalCount(decoded) + 1;
    out.estimate = work::chart2DWork(decoded, static_cast<std::size_t>(points)).work;
    out.reply = run(*Handlers::makeRiskChart2DHandler(), r.body());
    return out;
}

// A table of 20 levels at the shift and valuation date given.
TableRequest tableOf(float shift, double valuationDate, std::uint8_t keepBase) {
    TableRequest r;
    r.volShift = shift;
    r.valuationDate = valuationDate;
    r.currentDate = kNow;
    r.keepBasePrices = keepBase;
    r.levels.assign(20, 100.0f);
    r.list = mixed();
    return r;
}

// Two stocks, the first with explicit prices; shifts on one expiry; per-strike values, and the fit
// when asked (its quotes on an expiry of the positions and on one that no position has).
Chart2DRequest chart2DOf(bool fit, double targetDate, int perStrike) {
    Chart2DRequest r;
    r.perStrikeSwitch = perStrike;
    r.fitSwitch = fit ? 1 : 0;
    r.shiftSwitch = 1;
    r.currentDate = kNow;
    r.targetDate = targetDate;
    StockRequest a, b;
    a.symbol = "IBM";
    a.keepBasePrices = 0;
    a.prices = {95, 100, 105};
    a.list = mixed();
    b.symbol = "^SPX";
    b.price = 4000;
    b.list = mixed(100);
    const std::vector<SkewQuote> quotes = {{80, 21, 1}, {90, 12, 2}, {100, 5, 5}, {110, 2, 12}, {120, 1, 21}};
    b.skews = {{1.8e12, quotes}, {1.9e12, quotes}};
    r.stocks = {a, b};
    r.shifts = {{1.8e12 + 1e9, 0.1}};
    return r;
}

class WorkBound : public ::testing::Test {
protected:
    void SetUp() override { costfakes::bind(); }

    FakeCalcDllScope m_scope;
    Logging::Capture m_log;
};

// What was charged never exceeds the estimate, and is at least two thirds of it.
void expectCovered(const std::string& name, const std::function<Answered()>& request) {
    SCOPED_TRACE(name);
    costfakes::meter().reset();
    const Answered r = request();
    EXPECT_FALSE(r.reply.empty());
    const work::Nanos charged = costfakes::meter().charged;
    EXPECT_GT(charged, 0u);
    EXPECT_LE(charged, r.estimate);
    EXPECT_GE(charged * 3, r.estimate * 2);
}

}  // namespace

TEST_F(WorkBound, TheEstimateCoversEveryCallOfEachFamily) {
    GreeksRequest g;
    g.valuationDate = kLater;
    g.list = mixed();
    ChartRequest c;
    c.keepBasePrices = 0;
    c.startDate = kLater;
    c.set1 = mixed();
    c.set2 = mixed(100);
    const struct {
        const char* name;
        std::function<Answered()> request;
    } cases[] = {
        {"risk table", [] { return table(tableOf(0.0f, kNow, 1)); }},
        {"risk table, shifted", [] { return table(tableOf(0.1f, kNow, 1)); }},
        {"risk table, another date, base prices", [] { return table(tableOf(0.1f, kLater, 0)); }},
        {"risk chart", [&] { return chart(c); }},
        {"greeks by expiration", [&] { return greeks(g); }},
        {"two-dimensional chart", [] { return chart2D(chart2DOf(false, kNow, 1)); }},
        {"two-dimensional chart, another date, per strike", [] { return chart2D(chart2DOf(false, kLater, 0)); }},
        {"two-dimensional chart with the skew fit", [] { return chart2D(chart2DOf(true, kLater, 0)); }},
    };
    for (const auto& c : cases) expectCovered(c.name, c.request);
}

namespace {

// The largest n whose request's estimate is within the work bound.
std::size_t largestUnder(const std::function<work::Nanos(std::size_t)>& estimate) {
    std::size_t low = 0, high = 1;
    while (estimate(high) <= work::kMaxWork) high *= 2;
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        (estimate(mid) <= work::kMaxWork ? low : high) = mid;
    }
    return low;
}

struct Family {
    const char* name;
    std::function<Bytes(std::size_t)> body;  // the request of size n
    std::function<work::Nanos(const Bytes&)> estimate;
    Handlers::HandlerPtr handler;
    const char* refusal;  // the start of the reason, logged or (RISK_2D) thrown to the dispatcher
};

}  // namespace

// Each family's largest request under its work bound, of the costliest positions, is answered;
// one more level, position or quoted expiry, and it is refused before any library call.
TEST_F(WorkBound, JustPastItsWeightedBoundARequestIsRefusedBeforeAnyWork) {
    const auto tableBody = [](std::size_t levels) {
        TableRequest r;
        r.volShift = 0.1f;
        r.levels.assign(levels, 100.0f);
        r.list = costly(50);
        return r.body();
    };
    const auto chartBody = [](std::size_t positions) {
        ChartRequest r;
        r.startDate = kLater;
        r.set1 = costly(positions / 2);
        r.set2 = costly(positions - positions / 2);
        return r.body();
    };
    // Model-1 positions make each quoted expiry's calls tree solves.
    const auto fitBody = [](std::size_t expiries) {
        Chart2DRequest r;
        r.fitSwitch = 1;
        r.range = 0;  // one point
        StockRequest s;
        s.list = {position(1, 1, false, true)};
        const std::vector<SkewQuote> quotes = {{80, 21, 1}, {90, 12, 2}, {100, 5, 5}, {110, 2, 12}, {120, 1, 21}};
        for (std::size_t i = 0; i < expiries; ++i) s.skews.push_back({1.8e12 + static_cast<double>(i), quotes});
        r.stocks = {s};
        return r.body();
    };
    const auto pointsBody = [](std::size_t positions) {
        Chart2DRequest r;
        r.range = 9999;  // 10,000 points
        r.targetDate = kLater;
        StockRequest s;
        s.list = costly(positions);
        r.stocks = {s};
        return r.body();
    };
    using packets_test::decode;
    const auto chart2DEstimate = [](const Bytes& b) {
        const auto r = decode<Packets::Incoming::RiskChart2DInputsPacket>(b);
        return work::chart2DWork(r, static_cast<std::size_t>(models::RiskChart::Risks::intervalCount(r) + 1)).work;
    };
    const Family families[] = {
        {"risk table", tableBody,
         [](const Bytes& b) { return work::riskTableWork(decode<Packets::Incoming::RiskTableDataInputsPacket>(b)); },
         Handlers::makeRiskTableHandler(), "risk table refused: "},
        {"risk chart", chartBody,
         [](const Bytes& b) { return work::riskChartWork(decode<Packets::Incoming::RiskChartDataPacket>(b)); },
         Handlers::makeRiskChartDataHandler(), "risk chart refused: 8 dates x 21 prices x "},
        {"two-dimensional chart, skew fit", fitBody, chart2DEstimate, Handlers::makeRiskChart2DHandler(),
         "two-dimensional risk chart refused: "},
        {"two-dimensional chart, points", pointsBody, chart2DEstimate, Handlers::makeRiskChart2DHandler(),
         "two-dimensional risk chart refused: "},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        const std::size_t n = largestUnder([&](std::size_t size) { return f.estimate(f.body(size)); });
        ASSERT_GT(n, 0u);
        costfakes::meter().reset();
        EXPECT_FALSE(run(*f.handler, f.body(n)).empty());
        EXPECT_GT(costfakes::meter().calls.load(), 0u);

        costfakes::meter().reset();
        m_log.clear();
        std::string reason;
        try {
            EXPECT_TRUE(run(*f.handler, f.body(n + 1)).empty());
            reason = m_log.text();
        } catch (const CalculationRefused& e) {
            reason = std::string("\n[error]") + e.what();
        }
        EXPECT_EQ(reason.rfind(std::string("\n[error]") + f.refusal, 0), 0u) << reason;
        EXPECT_NE(reason.find(" s of work, more than 5 s"), std::string::npos) << reason;
        EXPECT_EQ(costfakes::meter().calls.load(), 0u);
    }
}

// The greeks by expiration cannot reach its bound in a packet (70,848 positions at most); held
// in memory, the request just past it is refused before any call.
TEST_F(WorkBound, TheGreeksByExpirationAreBoundedBeyondThePacketLimit) {
    Packets::Incoming::GreeksByExpirationPacket request;
    request.m_valuationDate = kLater;
    request.m_currentDate = kNow;
    request.m_positions.assign(1, risktest::decoded(position(1, 3, false, true)));
    const std::size_t n = largestUnder([&](std::size_t size) {
        request.m_positions.resize(size, request.m_positions[0]);
        return work::greeksByExpirationWork(request);
    });
    EXPECT_GT(n, 70848u);
    request.m_positions.resize(n + 1, request.m_positions[0]);
    Packets::Outgoing::GreeksByExpirationResult reply;
    EXPECT_THROW(Calculations::instance().calc(request, reply), CalculationRefused);
    EXPECT_EQ(costfakes::meter().calls.load(), 0u);
}

// Levels, stocks and stock curve points are bounded also when no position costs anything.
TEST_F(WorkBound, MemoryBoundsCountLevelsStocksAndPointsWithoutPositions) {
    TableRequest levels;
    levels.levels.assign(work::kMaxRiskTableLevels, 100.0f);
    EXPECT_EQ(table(levels).reply.size(), 36u + 144u * work::kMaxRiskTableLevels);
    levels.levels.push_back(100.0f);
    m_log.clear();
    EXPECT_TRUE(table(levels).reply.empty());
    EXPECT_EQ(m_log.text(), "\n[error]risk table refused: 100001 levels, more than 100000");

    const struct {
        const char* name;
        std::size_t stocks;
        int range;
        const char* reason;  // null: answered
    } cases[] = {
        {"stocks at the bound", 10000, 0, nullptr},
        {"one stock more", 10001, 0, "two-dimensional risk chart refused: 10001 stocks, more than 10000"},
        {"stock curve points at the bound", 100, 9999, nullptr},
        {"one stock curve point more", 101, 9900,
         "two-dimensional risk chart refused: 101 stocks x 9901 points = 1000001 stock curve points, more than "
         "1000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chart2DRequest r;
        r.range = c.range;
        r.stocks.assign(c.stocks, StockRequest());
        try {
            EXPECT_FALSE(run(*Handlers::makeRiskChart2DHandler(), r.body()).empty());
            EXPECT_EQ(c.reason, nullptr);
        } catch (const CalculationRefused& e) {
            ASSERT_NE(c.reason, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.reason);
        }
    }
}
