#pragma once
// The real "libmqnCalcsLib.dylib" of the build in the service's loader, loaded as the service
// loads it at start-up, and the library calls a handler makes: recorded once on their way into
// the library, then replayed straight into its exports with the same arguments. The replay is
// the bare cost of the library calls the handler wraps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/DllBridge.h"
#include "service/protocol/PositionVO.h"
#include "tests/common/CalcsDllExports.h"
#include "tests/common/ScopedTimeZone.h"
#include "tests/service/FakeCalcDll.h"
#include "tests/service/PacketsTestBytes.h"

namespace benchlib {

// ---- the library ----

struct Library {
    dlltest::Exports exports;  // from the handle the loader opened
    std::string error;         // empty once loaded

    // The exports the loader bound, bound again: a benchmark that recorded put its own in between.
    void bindLoader() const { FakeCalcDll::BindAll(exports); }
};

// Loads the library once per process through the service's start-up path (callbacks, four
// processing threads, g_mqnCalcDll.Load, the self-test) in New York time. The library is never
// closed: its processing threads run until the process ends.
inline const Library& library() {
    static const Library* loaded = [] {
        static ScopedTimeZone zone("America/New_York");
        auto* l = new Library;
        Logging::setSink([](const std::string&) {});
        const bool ok = ExternalCalculations::InitCalcDLL(dlltest::LibraryPath().c_str(), "/dev/null");
        Logging::setSink(Logging::Sink());
        if (!ok) {
            l->error = "can't load " + dlltest::LibraryPath();
        } else {
            l->error = dlltest::OpenLibrary(l->exports);  // the same handle again
            // The options registered go at exit, as at a client's disconnection, before the
            // library's own globals (registered after this process's) are destroyed.
            std::atexit([] { g_mqnCalcDll.CleanUpRecords(); });
        }
        return l;
    }();
    return *loaded;
}

// The loaded library with the loader's own exports bound, or the benchmark skipped.
inline const Library* useLibrary(benchmark::State& state) {
    const Library& l = library();
    if (!l.error.empty()) {
        state.SkipWithError(l.error.c_str());
        return nullptr;
    }
    l.bindLoader();
    return &l;
}

// ---- options the library knows ----

// Registers the positions' contracts through the loader as the option-tree handler does: the
// library's date set to the request's current date, then per expiry date and strike the call and
// the put ids (an id no position holds for the right without one). Returns an error text, empty
// when every position then has a time to expiry from the library.
inline std::string registerPositions(const std::string& root, const std::vector<packets_test::PositionBytes>& list,
                                     double currentDateMs) {
    const Library& l = library();
    if (!l.error.empty()) return l.error;
    ExternalCalculations::setGlobalDateTime(currentDateMs);
    using Contract = std::tuple<int, int, int, float>;  // year, month 0-11, day, strike
    std::map<Contract, VO::v3::OptionDescriptionVO> strikes;
    for (const auto& p : list) {
        const std::time_t seconds = static_cast<std::time_t>(p.expiration / 1000.0);
        std::tm local{};
        localtime_r(&seconds, &local);
        VO::v3::OptionDescriptionVO& o = strikes[Contract{local.tm_year + 1900, local.tm_mon, local.tm_mday, p.strike}];
        o.m_year = static_cast<std::uint16_t>(local.tm_year + 1900);
        o.m_month = static_cast<std::uint8_t>(local.tm_mon);
        o.m_day = static_cast<std::uint8_t>(local.tm_mday);
        o.m_strike = p.strike;
        o.m_nonStandard = static_cast<std::int8_t>(p.nonStandard);
        (p.isPut ? o.m_putId : o.m_callId) = p.id;
    }
    const std::int64_t unheld = 9000000000000LL;
    for (auto& entry : strikes) {
        VO::v3::OptionDescriptionVO& o = entry.second;
        if (o.m_callId == 0) o.m_callId = unheld + o.m_putId;
        if (o.m_putId == 0) o.m_putId = unheld + o.m_callId;
        ExternalCalculations::registerOption(root, o);
    }
    for (const auto& p : list)
        if (!(l.exports.CalcWeightedTimeToExpiration(p.id, currentDateMs / 1000.0) > 0.0))
            return "the library has no time to expiry for option " + std::to_string(p.id);
    return std::string();
}

// ---- the calls of a handler ----

struct Call {
    enum Kind : std::uint8_t { Theo, Greeks, Years, IV, Inputs } kind = Theo;
    char right = 0, style = 0;
    bool european = false, debug = false;
    int model = 0, nonStandard = 0, steps = 0;
    long long id = 0;
    double S = 0, X = 0, T = 0, r = 0, b = 0, v = 0, seconds = 0, price = 0, startVolatility = 0;
    std::vector<double> amounts, times;
};
using Calls = std::vector<Call>;

// What one handler run asked of the library: the calls the handler's own thread made, and those
// of each thread it started, in the order the threads first called.
struct Recorded {
    Calls caller;
    std::vector<Calls> threads;

    std::size_t count() const {
        std::size_t n = caller.size();
        for (const Calls& t : threads) n += t.size();
        return n;
    }
    Calls all() const {
        Calls out = caller;
        for (const Calls& t : threads) out.insert(out.end(), t.begin(), t.end());
        return out;
    }
};

// Binds recorders on the loader for its lifetime: each call is recorded, then answered by the
// real export. Thread-safe; the loader's exports are bound again at the end.
class Recording {
public:
    Recording() {
        current() = this;
        m_caller = std::this_thread::get_id();
        FakeCalcDll::CalcTheoPrice(&theo);
        FakeCalcDll::CalcGreeks(&greeks);
        FakeCalcDll::GlobalCalcIV(&iv);
        FakeCalcDll::CalcWeightedTimeToExpiration(&years);
        FakeCalcDll::GetOptionInputs(&inputs);
    }
    ~Recording() {
        library().bindLoader();
        current() = nullptr;
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    Recorded take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_recorded);
    }

private:
    static Recording*& current() {
        static Recording* recording = nullptr;
        return recording;
    }
    static const dlltest::Exports& real() { return library().exports; }

    static void record(Call c) {
        Recording& self = *current();
        std::lock_guard<std::mutex> lock(self.m_mutex);
        const std::thread::id thread = std::this_thread::get_id();
        if (thread == self.m_caller) {
            self.m_recorded.caller.push_back(std::move(c));
            return;
        }
        auto it = self.m_threadIndex.find(thread);
        if (it == self.m_threadIndex.end()) {
            it = self.m_threadIndex.emplace(thread, self.m_recorded.threads.size()).first;
            self.m_recorded.threads.emplace_back();
        }
        self.m_recorded.threads[it->second].push_back(std::move(c));
    }

    static double theo(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                       const double& T, const double& r, const double& b, const double& v,
                       const std::vector<double>& amounts, const std::vector<double>& times) {
        Call c;
        c.kind = Call::Theo;
        c.model = model, c.european = european, c.nonStandard = nonStandard, c.right = right;
        c.S = S, c.X = X, c.T = T, c.r = r, c.b = b, c.v = v, c.amounts = amounts, c.times = times;
        record(std::move(c));
        return real().CalcTheoPrice(model, european, nonStandard, right, S, X, T, r, b, v, amounts, times);
    }
    static void greeks(char style, int nonStandard, char right, const double& S, const double& r, const double& b,
                       const double& T, const double& v, const double& X, int model, const std::vector<double>& amounts,
                       const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                       double& gamma) {
        Call c;
        c.kind = Call::Greeks;
        c.style = style, c.nonStandard = nonStandard, c.right = right, c.model = model;
        c.S = S, c.X = X, c.T = T, c.r = r, c.b = b, c.v = v, c.amounts = amounts, c.times = times;
        record(std::move(c));
        real().CalcGreeks(style, nonStandard, right, S, r, b, T, v, X, model, amounts, times, vega, theta, rho, delta,
                          gamma);
    }
    static int iv(double& volatility, char right, const std::vector<double>& amounts, const std::vector<double>& times,
                  double S, double X, double T, double r, double b, double price, int model, double startVolatility,
                  int steps, bool debug) {
        Call c;
        c.kind = Call::IV;
        c.right = right, c.amounts = amounts, c.times = times, c.S = S, c.X = X, c.T = T, c.r = r, c.b = b;
        c.price = price, c.model = model, c.startVolatility = startVolatility, c.steps = steps, c.debug = debug;
        record(std::move(c));
        return real().GlobalCalcIV(volatility, right, amounts, times, S, X, T, r, b, price, model, startVolatility,
                                   steps, debug);
    }
    static double years(long long id, const double& seconds) {
        Call c;
        c.kind = Call::Years;
        c.id = id, c.seconds = seconds;
        record(std::move(c));
        return real().CalcWeightedTimeToExpiration(id, seconds);
    }
    static void inputs(long long id, float& strike, double& expiry, double& volatility, bool& isPut,
                       double& dividendAmount, double& dividendTime, double& rate, double& carry, int& model,
                       double& mid) {
        Call c;
        c.kind = Call::Inputs;
        c.id = id;
        record(std::move(c));
        real().GetOptionInputs(id, strike, expiry, volatility, isPut, dividendAmount, dividendTime, rate, carry, model,
                               mid);
    }

    std::mutex m_mutex;
    std::thread::id m_caller;
    std::map<std::thread::id, std::size_t> m_threadIndex;
    Recorded m_recorded;
};

// Runs `run` once with the loader recording.
template <class Run>
Recorded record(Run&& run) {
    Recording recording;
    run();
    return recording.take();
}

// ---- replaying them ----

// The calls straight into the exports, on this thread; the sum of what they answer.
inline double replay(const Calls& calls);

// The calls `times` times over: the bare cost of a request that makes the same calls as the
// recorded one, `times` times (its positions or levels repeated).
inline double replay(const Calls& calls, int times) {
    double sum = 0;
    for (int i = 0; i < times; ++i) sum += replay(calls);
    return sum;
}

inline double replay(const Calls& calls) {
    const dlltest::Exports& x = library().exports;
    double sum = 0;
    for (const Call& c : calls) {
        switch (c.kind) {
        case Call::Theo:
            sum += x.CalcTheoPrice(c.model, c.european, c.nonStandard, c.right, c.S, c.X, c.T, c.r, c.b, c.v,
                                   c.amounts, c.times);
            break;
        case Call::Greeks: {
            double vega = 0, theta = 0, rho = 0, delta = 0, gamma = 0;
            x.CalcGreeks(c.style, c.nonStandard, c.right, c.S, c.r, c.b, c.T, c.v, c.X, c.model, c.amounts, c.times,
                         vega, theta, rho, delta, gamma);
            sum += vega + theta + rho + delta + gamma;
            break;
        }
        case Call::IV: {
            double volatility = 0;
            x.GlobalCalcIV(volatility, c.right, c.amounts, c.times, c.S, c.X, c.T, c.r, c.b, c.price, c.model,
                           c.startVolatility, c.steps, c.debug);
            sum += volatility;
            break;
        }
        case Call::Years:
            sum += x.CalcWeightedTimeToExpiration(c.id, c.seconds);
            break;
        case Call::Inputs: {
            float strike = 0;
            double expiry = 0, volatility = 0, amount = 0, time = 0, rate = 0, carry = 0, mid = 0;
            bool isPut = false;
            int model = 0;
            x.GetOptionInputs(c.id, strike, expiry, volatility, isPut, amount, time, rate, carry, model, mid);
            sum += mid;
            break;
        }
        }
    }
    return sum;
}

// The same walk over the records without calling anything: what the replay adds to the calls.
inline double replayNothing(const Calls& calls) {
    double sum = 0;
    for (const Call& c : calls) {
        benchmark::DoNotOptimize(&c);
        sum += c.S;
    }
    return sum;
}

// As the handler made them: the caller's calls, then each thread's calls on a thread of its
// own, all at once; each list `times` times over.
inline double replayOnThreads(const Recorded& calls, int times = 1) {
    double sum = replay(calls.caller, times);
    std::vector<double> sums(calls.threads.size(), 0.0);
    std::vector<std::thread> threads;
    threads.reserve(calls.threads.size());
    for (std::size_t i = 0; i < calls.threads.size(); ++i)
        threads.emplace_back([&, i] { sums[i] = replay(calls.threads[i], times); });
    for (std::thread& t : threads) t.join();
    for (double s : sums) sum += s;
    return sum;
}

// ---- one figure beside another ----

constexpr double kMs = 1e3, kUs = 1e6;

// Runs `first` and `second` alternately, once each per iteration, so that both see the same
// machine (the benchmark uses manual time). The iteration time is `first`'s; the counters are
// `second`'s time per iteration in units of 1 / `perSecond` s (named `name`) and the ratio of
// `first`'s time to `second`'s.
template <class First, class Second>
void alternate(benchmark::State& state, const std::string& name, double perSecond, First&& first, Second&& second) {
    using Clock = std::chrono::steady_clock;
    double firstTotal = 0, secondTotal = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        first();
        const auto t1 = Clock::now();
        second();
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        firstTotal += a;
        secondTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    if (state.iterations() == 0 || secondTotal <= 0) return;
    state.counters[name] = secondTotal * perSecond / static_cast<double>(state.iterations());
    state.counters["ratio"] = firstTotal / secondTotal;
}

}  // namespace benchlib
