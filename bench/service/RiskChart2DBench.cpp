// A RISK_2D request through its handler (2 stocks x 500 positions, 21 points, shifts and
// per-strike values), beside the bare cost of the same library calls replayed directly on the
// fake exports. The exports are closed-form Black-Scholes-Merton fakes, so the ratio measures
// what the service adds around calls of that cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "common/Logging.h"
#include "handlers/HandlerFactories.h"
#include "tests/service/FakeClosedFormPricing.h"
#include "tests/service/PacketsTestBytes.h"

namespace {

using packets_test::Bytes;
using packets_test::PositionBytes;

const double kNow = 1.7e12;
const double kTarget = kNow + 30 * 86400000.0;
const int kExpiries = 10, kStrikes = 50;

// Times to expiry by foreign id, for the fake time-to-expiry export.
std::vector<double>& ownTimes() {
    static std::vector<double> t;
    return t;
}

double timeExport(long long id, const double&) {
    const double own = ownTimes()[static_cast<std::size_t>(id)];
    return std::max(0.0, own - 30.0 / 365.0);
}

Bytes stockBytes(const std::string& symbol, double price, std::int32_t shares, long long& nextId) {
    Bytes b;
    b.str(symbol).str("").f64(1.0).f64(price).i32(shares).u8(0).u32(0).u32(kExpiries * kStrikes);
    for (int e = 0; e < kExpiries; ++e) {
        for (int k = 0; k < kStrikes; ++k) {
            PositionBytes p;
            p.id = nextId++;
            p.expiration = 1.71e12 + e * 2.6e9;
            p.strike = static_cast<float>(price * (0.75 + 0.01 * k));
            p.volatility = 25.0f + k * 0.1f;
            p.quantity = (k % 3 == 0 ? -1.0f : 1.0f) * static_cast<float>(1 + k % 5);
            p.isPut = static_cast<std::uint8_t>(k % 2);
            p.dividendAmount = e % 2 ? 0.5f : 0.0f;
            p.dividendTime = 0.05 + 0.02 * e;
            p.interestRate = 0.05f;
            p.costOfCarry = 0.04f;
            p.model = k % 2 ? 4 : 2;
            p.timeToExpiry = 0.1 + 0.08 * e;
            p.basePrice = 0.0f;
            p.nonStandard = 0;
            p.underlyingPrice = static_cast<float>(price);
            ownTimes()[static_cast<std::size_t>(p.id)] = p.timeToExpiry;
            b.append(p.bytes());
        }
    }
    b.f64(0.0);
    return b;
}

const Bytes& requestBody() {
    static const Bytes body = [] {
        ownTimes().assign(2 * kExpiries * kStrikes + 1, 0.0);
        long long id = 1;
        Bytes b;
        b.i32(0).i32(0).i32(10).i32(1).f64(0).f64(0).f64(kTarget).f64(kNow).u8(1).i32(2);
        b.append(stockBytes("IBM", 100, 300, id));
        b.append(stockBytes("^SPX", 4000, -20, id));
        for (int e = 0; e < kExpiries; ++e) b.f64(1.71e12 + e * 2.6e9).f64(0.1);
        b.f64(0.0).f64(0.0);
        return b;
    }();
    return body;
}

void bindClosedForm() {
    CMqnCalcDllTestAccess::unbind();
    CMqnCalcDllTestAccess::calcTheoPrice(&fakepricing::bsmTheoExport);
    CMqnCalcDllTestAccess::calcGreeks(&fakepricing::bsmGreeksExport);
    CMqnCalcDllTestAccess::weightedTimeToExpiration(&timeExport);
}

void handleOnce(Handlers::BaseHandler& handler, std::vector<char>& reply) {
    packets_test::PacketStream in(requestBody());
    reply.clear();
    handler.handle(in.stream(), reply, packets_test::requestId());
}

// ---- the calls the handler makes, recorded once and replayed ----

struct RecordedCall {
    int kind;  // 0 theo, 1 greeks, 2 time
    int model, nonStandard;
    bool european;
    char right, style;
    double S, X, T, r, b, v, seconds;
    long long id;
    bool dividend;
    double amount, time;
};

std::mutex g_recordMutex;
std::vector<RecordedCall> g_recorded;

void record(const RecordedCall& c) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_recorded.push_back(c);
}

double recordTheo(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                  const double& T, const double& r, const double& b, const double& v,
                  const std::vector<double>& amounts, const std::vector<double>& times) {
    record({0, model, nonStandard, european, right, 0, S, X, T, r, b, v, 0, 0, !amounts.empty(),
            amounts.empty() ? 0 : amounts[0], times.empty() ? 0 : times[0]});
    return fakepricing::bsmTheoExport(model, european, nonStandard, right, S, X, T, r, b, v, amounts, times);
}

void recordGreeks(char style, int nonStandard, char right, const double& S, const double& r, const double& b,
                  const double& T, const double& v, const double& X, int model, const std::vector<double>& amounts,
                  const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                  double& gamma) {
    record({1, model, nonStandard, false, right, style, S, X, T, r, b, v, 0, 0, !amounts.empty(),
            amounts.empty() ? 0 : amounts[0], times.empty() ? 0 : times[0]});
    fakepricing::bsmGreeksExport(style, nonStandard, right, S, r, b, T, v, X, model, amounts, times, vega, theta, rho,
                                 delta, gamma);
}

double recordTime(long long id, const double& seconds) {
    RecordedCall c{};
    c.kind = 2, c.id = id, c.seconds = seconds;
    record(c);
    return timeExport(id, seconds);
}

const std::vector<RecordedCall>& recordedCalls() {
    static const bool done = [] {
        Logging::setSink([](const std::string&) {});
        CMqnCalcDllTestAccess::unbind();
        CMqnCalcDllTestAccess::calcTheoPrice(&recordTheo);
        CMqnCalcDllTestAccess::calcGreeks(&recordGreeks);
        CMqnCalcDllTestAccess::weightedTimeToExpiration(&recordTime);
        auto handler = Handlers::makeRiskChart2DHandler();
        std::vector<char> reply;
        handleOnce(*handler, reply);
        CMqnCalcDllTestAccess::unbind();
        Logging::setSink(Logging::Sink());
        return true;
    }();
    (void)done;
    return g_recorded;
}

void BM_RiskChart2DHandler(benchmark::State& state) {
    requestBody();
    bindClosedForm();
    auto handler = Handlers::makeRiskChart2DHandler();
    std::vector<char> reply;
    for (auto _ : state) {
        handleOnce(*handler, reply);
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    CMqnCalcDllTestAccess::unbind();
}
BENCHMARK(BM_RiskChart2DHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RiskChart2DBareLibraryCalls(benchmark::State& state) {
    requestBody();
    const auto& calls = recordedCalls();
    const std::vector<double> none;
    std::vector<double> amounts(1), times(1);
    // Through pointers, as the loader calls the exports.
    MarquonDllCalcTheoPriceFn theo = &fakepricing::bsmTheoExport;
    MarquonDllCalcGreeksFn greeks = &fakepricing::bsmGreeksExport;
    MarquonDllCalcWeightedTimeToExpirationFn time = &timeExport;
    benchmark::DoNotOptimize(theo);
    benchmark::DoNotOptimize(greeks);
    benchmark::DoNotOptimize(time);
    for (auto _ : state) {
        double sink = 0.0;
        for (const RecordedCall& c : calls) {
            const std::vector<double>& a = c.dividend ? amounts : none;
            const std::vector<double>& t = c.dividend ? times : none;
            if (c.dividend) amounts[0] = c.amount, times[0] = c.time;
            if (c.kind == 0) {
                sink += theo(c.model, c.european, c.nonStandard, c.right, c.S, c.X, c.T, c.r, c.b, c.v, a, t);
            } else if (c.kind == 1) {
                double vega, theta, rho, delta, gamma;
                greeks(c.style, c.nonStandard, c.right, c.S, c.r, c.b, c.T, c.v, c.X, c.model, a, t, vega, theta, rho,
                       delta, gamma);
                sink += vega + theta + rho + delta + gamma;
            } else {
                sink += time(c.id, c.seconds);
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    state.counters["calls"] = static_cast<double>(calls.size());
}
BENCHMARK(BM_RiskChart2DBareLibraryCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
