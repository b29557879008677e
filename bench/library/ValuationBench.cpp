// One whole revaluation of a registered option (record and underlying locks, clock copy, rate,
// the group's at-the-money refresh over 50 strikes, time to expiry, three implied volatilities,
// value, greeks, probability) beside the bare pricing it wraps: the same three solves, value and
// greeks on the inputs the revaluation used.
//
// Arg 0: an American call of model 2 on a stock; arg 1: a European index call of model 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/pricing/BlackScholes.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"

namespace {

constexpr int kStrikes = 50;

struct Market {
    CBaseOptionRecord* target = nullptr;
    // The inputs of the target's last revaluation, as the bare pricing takes them.
    char right = 'c';
    bool european = false;
    int model = 0;
    double S = 0, X = 0, T = 0, r = 0, b = 0, startVolatility = 0, bid = 0, ask = 0;
    std::vector<double> amounts, times;
};

MQNOptionIdentifier Identifier(const char* root, char monthCode, double strike) {
    MQNOptionIdentifier id{};
    std::memcpy(id.root, root, strnlen(root, sizeof id.root));
    id.year = 24;
    id.month = monthCode;
    id.day = 21;  // June 2024
    id.strike = static_cast<uint32_t>(strike * 1000.0 + 0.5);
    return id;
}

void SetQuote(CBaseOptionRecord* record, double value, double underlying) {
    boost::unique_lock<SharedMutex> lock(record->m_lock);
    record->m_pData->m_bid.store(value - 0.05);
    record->m_pData->m_ask.store(value + 0.05);
    record->m_pData->m_underlyingCalcPrice.store(underlying);
}

// 50 strikes of calls and puts around S, quoted from a 25 % volatility and a 2 % carry.
Market Build(bool index) {
    static bool s_curve = false;
    if (!s_curve) {
        std::vector<MqnYieldCurveData> points(120);
        for (int i = 0; i < 120; ++i) {
            points[i].interestRate = 0.05;
            points[i].date = MqnSimpleDate{static_cast<uint16_t>(2024 + (i + 2) / 12), static_cast<uint8_t>((i + 2) % 12 + 1), 1};
        }
        SetYieldCurve(nullptr, points.data(), 120);
        CGlobalClock::ResetToDate(2024, 3, 1);
        CGlobalClock::SetTimeOfDay(113000000);
        s_curve = true;
    }
    const char* root = index ? "SPX" : "BNCH";
    const double S = index ? 5000.0 : 100.0;
    const double step = index ? 5.0 : 1.0;
    const double T = 112.25 / 365.0;
    Market m;
    for (int i = 0; i < kStrikes; ++i) {
        const double K = S + (i - kStrikes / 2) * step;
        CBaseOptionRecord* call = CreateMqnOptionRecord(Identifier(root, 'F', K), (index ? 10000 : 0) + 2 * i, 0);
        CBaseOptionRecord* put = CreateMqnOptionRecord(Identifier(root, 'R', K), (index ? 10000 : 0) + 2 * i + 1, 0);
        SetQuote(call, CalcOptionPriceBlackScholes('c', S, K, T, 0.05, 0.02, 0.25), S);
        SetQuote(put, CalcOptionPriceBlackScholes('p', S, K, T, 0.05, 0.02, 0.25), S);
        if (K == S)
            m.target = call;
    }
    // Twice, so that the second starts from the first's mid volatility as every later one does.
    m.target->Update(0);
    m.target->Update(0);
    boost::shared_lock<SharedMutex> lock(m.target->m_lock);
    const MqnCalcInputs& in = m.target->m_calcInputs;
    m.right = m.target->m_calcRight;
    m.european = m.target->m_bEuropean;
    m.model = in.model;
    m.S = in.S;
    m.X = in.X;
    m.T = in.T;
    m.r = in.r;
    m.b = in.b;
    m.startVolatility = in.midIV;
    m.bid = m.target->m_pData->m_bid.load();
    m.ask = m.target->m_pData->m_ask.load();
    m.target->m_pOptionGroup->GetPricingSchedule(m.amounts, m.times);
    return m;
}

const Market& Get(bool index) {
    static const Market american = Build(false);
    static const Market european = Build(true);
    return index ? european : american;
}

// What a revaluation prices, without its bookkeeping.
void BarePricing(const Market& m) {
    double midIV = 0, askIV = 0, bidIV = 0;
    GlobalCalcIV(midIV, m.right, m.amounts, m.times, m.S, m.X, m.T, m.r, m.b, (m.bid + m.ask) / 2.0, m.model,
                 m.startVolatility, 100, false);
    GlobalCalcIV(askIV, m.right, m.amounts, m.times, m.S, m.X, m.T, m.r, m.b, m.ask, m.model, m.startVolatility, 100,
                 false);
    GlobalCalcIV(bidIV, m.right, m.amounts, m.times, m.S, m.X, m.T, m.r, m.b, m.bid, m.model, m.startVolatility, 100,
                 false);
    const double theo = calcTheoPrice(m.european, 0, m.model, m.right, m.S, m.X, m.T, m.r, m.b, midIV, m.amounts, m.times);
    double vega, theta, rho, delta, gamma;
    calcGreeks(m.european, 0, m.right, m.S, m.r, m.b, m.T, midIV, m.X, m.model, m.amounts, m.times, vega, theta, rho,
               delta, gamma);
    benchmark::DoNotOptimize(askIV);
    benchmark::DoNotOptimize(bidIV);
    benchmark::DoNotOptimize(theo);
    benchmark::DoNotOptimize(vega);
    benchmark::DoNotOptimize(theta);
    benchmark::DoNotOptimize(rho);
    benchmark::DoNotOptimize(delta);
    benchmark::DoNotOptimize(gamma);
}

void Label(benchmark::State& state, const Market& m) {
    state.SetLabel(m.european ? "European index call, model 0" : "American call, model 2");
    if (m.model != (m.european ? 0 : 2))
        state.SkipWithError("unexpected model");
}

void BM_ValuationBarePricing(benchmark::State& state) {
    const Market& m = Get(state.range(0) != 0);
    Label(state, m);
    for (auto _ : state)
        BarePricing(m);
}
BENCHMARK(BM_ValuationBarePricing)->Arg(0)->Arg(1)->ArgName("index");

void BM_ValuationRevaluation(benchmark::State& state) {
    const Market& m = Get(state.range(0) != 0);
    Label(state, m);
    for (auto _ : state)
        m.target->Update(0);
}
BENCHMARK(BM_ValuationRevaluation)->Arg(0)->Arg(1)->ArgName("index");

// Both in alternating batches, so the machine's noise falls on both alike: the counter is the
// revaluation's time over the bare pricing's.
void BM_ValuationRevaluationOverBare(benchmark::State& state) {
    const Market& m = Get(state.range(0) != 0);
    Label(state, m);
    using Clock = std::chrono::steady_clock;
    Clock::duration revaluation{}, bare{};
    constexpr int kBatch = 64;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            m.target->Update(0);
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            BarePricing(m);
        const Clock::time_point t2 = Clock::now();
        revaluation += t1 - t0;
        bare += t2 - t1;
    }
    state.counters["ratio"] = static_cast<double>(revaluation.count()) / static_cast<double>(bare.count());
}
BENCHMARK(BM_ValuationRevaluationOverBare)->Arg(0)->Arg(1)->ArgName("index");

}  // namespace
