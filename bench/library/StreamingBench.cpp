// Streaming throughput of the real shared library, driven through its exports as the service
// drives it: 2,000 registered options (one underlying, 20 expiries, 50 strikes, calls and puts),
// one quote per option posted through MarquonDllProcessMessage, timed until every result
// callback has arrived. Args: processing threads (1, 2, 4) and the quote order (1: consecutive
// quotes in different expiry groups; 0: one group after the other).
//
// BM_StreamingBarePricing is what each revaluation prices, without the library around it: the
// three implied-volatility solves, the value and the greeks on the inputs the library used for
// the same 2,000 options, in the same run. Per revaluation, the ratio of the one-thread stream to
// it is the library's cost over the bare pricing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "CalcsLibrary/pricing/BlackScholes.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "tests/common/CalcsDllExports.h"

namespace {

constexpr int kExpiries = 20;
constexpr int kStrikes = 50;
constexpr int kOptions = kExpiries * kStrikes * 2;
constexpr double kRate = 0.05;

std::atomic<long long> g_results{0};

void CountResult(const MqnFullCalcMessage*, int kind, int, long long) {
    if (kind == 12)
        g_results.fetch_add(1, std::memory_order_relaxed);
}
int NoDividends(const char*, const MqnSimpleDate&, const MqnSimpleDate&, MqnDividendData*, int) { return 0; }
int FlatCurve(const char* symbol, const MqnSimpleDate&, MqnYieldCurveData* out, int capacity) {
    if (symbol)
        return 0;  // the global curve serves every underlying
    for (int i = 0; i < capacity; ++i) {
        out[i].interestRate = kRate;
        out[i].date = MqnSimpleDate{static_cast<uint16_t>(2025 + i / 12), static_cast<uint8_t>(i % 12 + 1), 1};
    }
    return capacity;
}
bool NoUserVolatility(long long, double&) { return false; }

struct Option {
    long long foreignId;
    int index;
    char right;
    double strike;
    MqnShortMessage quote;
};

class Stream {
public:
    static Stream& Get() {
        static Stream* stream = new Stream;  // the library's threads outlive the benchmark
        return *stream;
    }

    bool ok() const { return m_error.empty(); }
    // Initialised and registered, with whatever threads run already.
    void Start() {
        if (m_threads == 0)
            UseThreads(1);
    }
    const std::string& error() const { return m_error; }

    // The processing threads of the run. A new initialisation starts the slots not yet running
    // (each one appends the holiday tables again, so the runs ask for more threads in turn);
    // fewer threads than before need the running ones stopped first.
    void UseThreads(unsigned threads) {
        if (m_threads == threads)
            return;
        if (threads < m_threads) {
            m_dll.TerminateThreads();
            m_dll.PurgeProcessingQueues();
        }
        MqnInitSettings settings{};
        settings.result = &CountResult;
        settings.dividends = &NoDividends;
        settings.yieldCurve = &FlatCurve;
        settings.userIV = &NoUserVolatility;
        settings.threads = threads;
        settings.startDate = MqnSimpleDate{2025, 3, 3};
        settings.tradingDayWeight = settings.weekendDayWeight = settings.holidayWeight = settings.halfDayWeight = 1.0;
        m_dll.InitalizeDll(&settings);
        m_threads = threads;
        if (m_options.empty())
            Register();
    }

    // Posts one quote of every option in the order and waits for every result.
    void PostAll(const std::vector<int>& order) {
        const long long target = g_results.load() + static_cast<long long>(order.size());
        for (int i : order)
            m_dll.ProcessMessage(&m_options[i].quote, -1, m_options[i].foreignId);
        while (g_results.load() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

    // Consecutive quotes in different expiry groups, or one group after the other.
    std::vector<int> Order(bool spread) const {
        std::vector<int> order;
        for (int i = 0; i < kOptions; ++i) {
            if (!spread) {
                order.push_back(i);
                continue;
            }
            const int expiry = i % kExpiries, rest = i / kExpiries;  // rest: strike and right
            order.push_back(expiry * kStrikes * 2 + rest);
        }
        return order;
    }

    // The inputs of each option's last valuation, for the bare pricing.
    struct Inputs {
        char right;
        int model;
        double S, X, T, r, b, midIV, bid, ask;
    };
    std::vector<Inputs> LastInputs() {
        std::vector<Inputs> all;
        for (const Option& o : m_options) {
            MqnCalcInputs in{};
            if (m_dll.RequestOptionCalcInputs(o.index, in) != o.index)
                continue;
            all.push_back({o.right, in.model, in.S, in.X, in.T, in.r, in.b, in.midIV, o.quote.bid, o.quote.ask});
        }
        return all;
    }

private:
    Stream() {
        setenv("TZ", "America/New_York", 1);
        tzset();
        m_error = dlltest::OpenLibrary(m_dll);
    }

    // Weekly expiries from 2025-03-07, strikes 75 to 124, quoted from a 25 % volatility.
    void Register() {
        const double S = 100.0;
        const MqnShortMessage underlying = [&] {
            MqnShortMessage m{};
            m.type = MqnMessageType(kMqnClassStock, kMqnKindQuote);
            m.time = 103000000;
            std::memcpy(m.symbol, "BNCH", 4);
            m.bid = 99.95f;
            m.ask = 100.05f;
            return m;
        }();
        long long fid = 1;
        for (int e = 0; e < kExpiries; ++e) {
            std::tm day{};
            day.tm_year = 125, day.tm_mon = 2, day.tm_mday = 7 + 7 * e, day.tm_hour = 12, day.tm_isdst = -1;
            std::mktime(&day);
            const double T = (7.0 * e + 4.2) / 365.0;
            for (int k = 0; k < kStrikes; ++k) {
                const double strike = 75.0 + k;
                for (char right : {'c', 'p'}) {
                    MQNOptionIdentifier id{};
                    std::memcpy(id.root, "BNCH", 4);
                    id.year = static_cast<uint8_t>(day.tm_year - 100);
                    id.month = static_cast<char>((right == 'p' ? 'M' : 'A') + day.tm_mon);
                    id.day = static_cast<int8_t>(day.tm_mday);
                    id.strike = static_cast<uint32_t>(strike * 1000.0 + 0.5);
                    Option o{fid, m_dll.RegisterOption(id, fid, 0), right, strike, {}};
                    ++fid;
                    if (o.index < 0) {
                        m_error = "registration failed";
                        return;
                    }
                    const double intrinsic = std::max(right == 'c' ? S - strike : strike - S, 0.0);
                    const double value =
                        std::max(CalcOptionPriceBlackScholes(right, S, strike, T, kRate, kRate, 0.25), intrinsic + 0.1);
                    o.quote.type = MqnMessageType(kMqnClassOption, kMqnKindQuote);
                    o.quote.time = 103000000;
                    o.quote.bid = static_cast<float>(std::max(0.05, value - 0.05));
                    o.quote.ask = o.quote.bid + 0.10f;
                    m_options.push_back(o);
                }
            }
        }
        m_dll.ProcessMessage(&underlying, -1, 1);
        // Every option once, so that each revaluation starts from its previous mid volatility.
        PostAll(Order(true));
    }

    dlltest::Exports m_dll;
    std::string m_error;
    unsigned m_threads = 0;
    std::vector<Option> m_options;
};

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_StreamingThroughput(benchmark::State& state) {
    Stream& stream = Stream::Get();
    if (!stream.ok()) {
        state.SkipWithError(stream.error().c_str());
        return;
    }
    const unsigned threads = static_cast<unsigned>(state.range(0));
    stream.UseThreads(threads);
    const std::vector<int> order = stream.Order(state.range(1) != 0);
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state)
        stream.PostAll(order);
    // The CPU of every thread of the process per revaluation: flat across thread counts when
    // the threads do not slow each other down, whatever the machine's load does to the wall time.
    const double revaluations = static_cast<double>(state.iterations()) * kOptions;
    state.counters["cpu_us_per_reval"] = (ProcessCpuSeconds() - cpuBefore) * 1e6 / revaluations;
    state.SetItemsProcessed(state.iterations() * kOptions);
    state.SetLabel(state.range(1) ? "quotes spread over the expiries" : "quotes one expiry after another");
}
BENCHMARK(BM_StreamingThroughput)
    ->ArgNames({"threads", "spread"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Args({4, 1})
    ->Args({4, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The three solves, the value and the greeks of one revaluation on its own inputs.
void PriceBare(const Stream::Inputs& in, const std::vector<double>& none) {
    for (double price : {(in.bid + in.ask) / 2.0, in.ask, in.bid}) {
        double iv = 0.0;
        GlobalCalcIV(iv, in.right, none, none, in.S, in.X, in.T, in.r, in.b, price, in.model, in.midIV, 100, false);
        benchmark::DoNotOptimize(iv);
    }
    benchmark::DoNotOptimize(calcTheoPrice(false, 0, in.model, in.right, in.S, in.X, in.T, in.r, in.b, in.midIV,
                                           none, none));
    double greeks[5];
    calcGreeks(false, 0, in.right, in.S, in.r, in.b, in.T, in.midIV, in.X, in.model, none, none, greeks[0], greeks[1],
               greeks[2], greeks[3], greeks[4]);
    benchmark::DoNotOptimize(greeks);
}

void BM_StreamingBarePricing(benchmark::State& state) {
    Stream& stream = Stream::Get();
    if (!stream.ok()) {
        state.SkipWithError(stream.error().c_str());
        return;
    }
    stream.Start();
    const std::vector<Stream::Inputs> inputs = stream.LastInputs();
    if (inputs.size() != static_cast<std::size_t>(kOptions)) {
        state.SkipWithError("the library has not valued every option");
        return;
    }
    const std::vector<double> none;
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state)
        for (const Stream::Inputs& in : inputs)
            PriceBare(in, none);
    const double revaluations = static_cast<double>(state.iterations()) * kOptions;
    state.counters["cpu_us_per_reval"] = (ProcessCpuSeconds() - cpuBefore) * 1e6 / revaluations;
    state.SetItemsProcessed(state.iterations() * kOptions);
}
BENCHMARK(BM_StreamingBarePricing)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
