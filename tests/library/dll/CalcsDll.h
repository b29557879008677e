#pragma once
// Test aid: the real "libmqnCalcsLib.dylib" loaded from the build's bin folder with dlopen and
// its 25 exports bound by name, the seven callbacks recorded, and the library's standard output
// captured. The library keeps global state and threads, so each scenario runs in a process of
// its own (CTest runs every test case in its own process).
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CalcsLibrary/base/mqnTypes.h"
#include "tests/common/CalcsDllExports.h"
#include "tests/common/Polling.h"
#include "tests/common/ScopedTimeZone.h"

namespace dlltest {

// Threads of this process (Linux: one entry per task).
inline int ProcessThreadCount();
// The count before the library starts any thread. A thread started and joined first makes the
// runtime start its own helpers (the thread sanitizer has one), so they are counted already.
// A joined thread can still be listed for a moment: the count is taken once it holds still.
inline int BaselineThreadCount() {
    std::thread([] {}).join();
    int count = ProcessThreadCount();
    for (int steady = 0, tries = 0; steady < 4 && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int again = ProcessThreadCount();
        steady = again == count ? steady + 1 : 0;
        count = again;
    }
    return count;
}
inline int ProcessThreadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Standard output (file descriptor 1) sent to a file while this lives; the library writes its
// log there whole, one flushed write per entry. On destruction the text goes on to the real
// standard output, so the log still shows in the test's output.
class StdoutCapture {
public:
    StdoutCapture() {
        char name[] = "/tmp/mqn-dll-stdout-XXXXXX";
        m_fd = mkstemp(name);
        m_path = name;
        std::fflush(stdout);
        m_saved = dup(1);
        dup2(m_fd, 1);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        const std::string all = text();
        close(m_fd);
        unlink(m_path.c_str());
        std::fwrite(all.data(), 1, all.size(), stdout);
        std::fflush(stdout);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
    std::size_t count(const std::string& fragment) const {
        const std::string all = text();
        std::size_t n = 0;
        for (std::size_t at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
        return n;
    }
    bool waitFor(const std::string& fragment, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return testaid::eventually([&] { return contains(fragment); }, limit, std::chrono::milliseconds(2));
    }

private:
    int m_fd = -1;
    int m_saved = -1;
    std::string m_path;
};

// MqnCalcInputs is packed: its fields are copied out by value, never bound to a reference.
struct CalcInputs {
    double T = 0, r = 0, b = 0, S = 0, v = 0, X = 0;
    int model = -1;
    double midIV = 0, divAmount = 0, divTime = 0;
};
inline int RequestInputs(Exports& dll, long long index, CalcInputs& out) {
    MqnCalcInputs raw{};
    const int result = dll.RequestOptionCalcInputs(index, raw);
    if (result >= 0) out = {raw.T, raw.r, raw.b, raw.S, raw.v, raw.X, raw.model, raw.midIV, raw.divAmount, raw.divTime};
    return result;
}

// One call of the result callback.
struct Result {
    MqnFullCalcMessage message{};
    int kind = 0;
    int index = -1;
    long long foreignId = -1;
    std::thread::id thread;
    int inputsIndex = -2;  // RequestOptionCalcInputs inside the callback, when asked for
    CalcInputs inputs;
};

struct DividendCall {
    std::string symbol;
    MqnSimpleDate from, to;
    int capacity;
    bool zeroed;  // the array arrived zeroed
};

struct YieldCurveCall {
    bool hasSymbol;
    std::string symbol;
    MqnSimpleDate date;
    int capacity;
    bool zeroed;
    std::thread::id thread;
};

// What the callbacks answer and what they saw. One scenario per process, so one instance.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;

    std::vector<Result> results;
    std::function<void(Result&)> onResult;  // runs inside the callback, on its thread

    std::vector<DividendCall> dividendCalls;
    std::vector<MqnDividendData> dividends;  // written, up to the capacity
    int dividendCount = 0;                   // the count returned (may lie)

    std::vector<YieldCurveCall> yieldCalls;
    std::vector<MqnYieldCurveData> globalCurve;  // for the call without a symbol
    std::vector<MqnYieldCurveData> symbolCurve;  // for every symbol
    std::map<std::string, int> yieldCounts;      // the count returned for a symbol ("" none), else the size

    std::map<long long, double> userVolatility;  // by foreign id
    std::vector<long long> userIVCalls;
    std::function<void(long long)> onUserIV;     // runs inside the user-IV callback (may throw)

    static Recorder& instance() {
        static Recorder* recorder = new Recorder;  // callbacks may run while the process exits
        return *recorder;
    }

    void setOnResult(std::function<void(Result&)> hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onResult = std::move(hook);
    }
    std::vector<Result> resultsCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    std::size_t resultCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
    std::size_t kindCount(int kind) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& r : results) n += r.kind == kind;
        return n;
    }
    bool waitForKind(int kind, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& r : results) seen += r.kind == kind;
            return seen >= n;
        });
    }
};

inline void ResultCallback(const MqnFullCalcMessage* message, int kind, int index, long long fid) {
    Recorder& rec = Recorder::instance();
    Result result;
    result.message = *message;
    result.kind = kind;
    result.index = index;
    result.foreignId = fid;
    result.thread = std::this_thread::get_id();
    std::function<void(Result&)> hook;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        hook = rec.onResult;
    }
    if (hook) hook(result);
    std::lock_guard<std::mutex> lock(rec.mutex);
    rec.results.push_back(result);
    rec.changed.notify_all();
}

inline bool AllZero(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i]) return false;
    return true;
}

inline int DividendCallback(const char* symbol, const MqnSimpleDate& from, const MqnSimpleDate& to,
                            MqnDividendData* out, int capacity) {
    Recorder& rec = Recorder::instance();
    std::lock_guard<std::mutex> lock(rec.mutex);
    rec.dividendCalls.push_back({symbol ? symbol : "", from, to, capacity,
                                 AllZero(out, sizeof(MqnDividendData) * static_cast<std::size_t>(capacity))});
    const std::size_t n = std::min(rec.dividends.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < n; ++i) out[i] = rec.dividends[i];
    rec.changed.notify_all();
    return rec.dividendCount;
}

inline int YieldCurveCallback(const char* symbol, const MqnSimpleDate& date, MqnYieldCurveData* out, int capacity) {
    Recorder& rec = Recorder::instance();
    std::lock_guard<std::mutex> lock(rec.mutex);
    rec.yieldCalls.push_back({symbol != nullptr, symbol ? symbol : "", date, capacity,
                              AllZero(out, sizeof(MqnYieldCurveData) * static_cast<std::size_t>(capacity)),
                              std::this_thread::get_id()});
    const auto& curve = symbol ? rec.symbolCurve : rec.globalCurve;
    const std::size_t n = std::min(curve.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < n; ++i) out[i] = curve[i];
    rec.changed.notify_all();
    auto count = rec.yieldCounts.find(symbol ? symbol : "");
    return count != rec.yieldCounts.end() ? count->second : static_cast<int>(curve.size());
}

inline bool UserIVCallback(long long fid, double& volatility) {
    Recorder& rec = Recorder::instance();
    std::unique_lock<std::mutex> lock(rec.mutex);
    rec.userIVCalls.push_back(fid);
    if (rec.onUserIV) {
        const auto hook = rec.onUserIV;
        lock.unlock();
        hook(fid);
        lock.lock();
    }
    auto it = rec.userVolatility.find(fid);
    if (it == rec.userVolatility.end()) return false;
    volatility = it->second;
    return true;
}

// Settings with the four callbacks the service fills.
inline MqnInitSettings ServiceLikeSettings(unsigned threads, MqnSimpleDate start = {0, 0, 0}) {
    MqnInitSettings s{};
    s.result = &ResultCallback;
    s.dividends = &DividendCallback;
    s.yieldCurve = &YieldCurveCallback;
    s.userIV = &UserIVCallback;
    s.threads = threads;
    s.startDate = start;
    s.tradingDayWeight = s.weekendDayWeight = s.holidayWeight = s.halfDayWeight = 1.0;
    return s;
}

// An option contract: month codes A-L calls, M-X puts.
inline MQNOptionIdentifier OptionId(const char* root, int year, int month, int day, bool put, double strike) {
    MQNOptionIdentifier id{};
    std::memcpy(id.root, root, strnlen(root, sizeof id.root));
    id.year = static_cast<std::uint8_t>(year - 2000);
    id.month = static_cast<char>((put ? 'M' : 'A') + month - 1);
    id.day = static_cast<std::int8_t>(day);
    id.strike = static_cast<std::uint32_t>(strike * 1000.0 + 0.5);
    return id;
}

inline std::uint32_t TimeOfDay(int h, int m, int s, int ms = 0) {
    return static_cast<std::uint32_t>(h * 10000000 + m * 100000 + s * 1000 + ms);
}

inline MqnShortMessage UnderlyingMessage(std::uint8_t kind, const char* symbol, float last, float bid, float ask,
                                         std::uint32_t time, std::uint8_t securityClass = kMqnClassStock) {
    MqnShortMessage m{};
    m.type = MqnMessageType(securityClass, kind);
    m.time = time;
    std::memcpy(m.symbol, symbol, strnlen(symbol, sizeof m.symbol));
    m.last = last;
    m.bid = bid;
    m.ask = ask;
    return m;
}

inline MqnShortMessage OptionMessage(std::uint8_t kind, float bid, float ask, std::uint32_t time) {
    MqnShortMessage m{};
    m.type = MqnMessageType(kMqnClassOption, kind);
    m.time = time;
    m.bid = bid;
    m.ask = ask;
    return m;
}

// A flat monthly curve of count points from the given month.
inline std::vector<MqnYieldCurveData> FlatCurve(int year, int month, int count, double rate, double stockRate) {
    std::vector<MqnYieldCurveData> points;
    for (int i = 0; i < count; ++i) {
        MqnYieldCurveData p{};
        p.interestRate = rate;
        p.stockRate = stockRate;
        const int m = month - 1 + i;
        p.date = {static_cast<std::uint16_t>(year + m / 12), static_cast<std::uint8_t>(m % 12 + 1), 1};
        points.push_back(p);
    }
    return points;
}

// A small optionable market on one underlying: calls and puts on a few strikes over a few
// expiries, registered with foreign ids from 1000, quoted near their Black-Scholes values.
struct ListedOption {
    MQNOptionIdentifier id;
    long long foreignId;
    int index = -1;
    bool put;
    double strike;
    MqnSimpleDate expiry;
};

class SmallMarket {
public:
    static constexpr double kRate = 0.05;
    static constexpr double kVolatility = 0.3;

    SmallMarket(Exports& dll, std::string symbol = "ABC",
                std::vector<MqnSimpleDate> expiries = {{2025, 3, 21}, {2025, 5, 16}},
                std::vector<double> strikes = {90, 95, 100, 105, 110}, long long firstForeignId = 1000,
                std::string root = "")
        : m_dll(dll), m_symbol(std::move(symbol)) {
        if (root.empty()) root = m_symbol;
        long long fid = firstForeignId;
        for (const MqnSimpleDate& e : expiries)
            for (double strike : strikes)
                for (bool put : {false, true})
                    options.push_back(
                        {OptionId(root.c_str(), e.year, e.month, e.day, put, strike), fid++, -1, put, strike, e});
    }

    // The date of the scenario: Monday 2025-03-03.
    static constexpr MqnSimpleDate kToday = {2025, 3, 3};
    static std::uint32_t Now() { return TimeOfDay(10, 30, 0); }

    void SetDateAndCurve() {
        m_dll.SetGlobalDate(kToday.year, kToday.month, kToday.day);
        const auto curve = FlatCurve(2025, 1, 36, kRate, 0.0);
        m_dll.SetYieldCurve(nullptr, curve.data(), static_cast<int>(curve.size()));
    }
    void RegisterAll() {
        for (ListedOption& o : options) o.index = m_dll.RegisterOption(o.id, o.foreignId, 0);
    }
    void QuoteUnderlying(float bid, float ask, std::uint32_t time = Now()) {
        const std::uint8_t securityClass = m_symbol[0] == '^' ? kMqnClassIndex : kMqnClassStock;
        const MqnShortMessage m =
            UnderlyingMessage(kMqnKindQuote, m_symbol.c_str(), 0.0f, bid, ask, time, securityClass);
        m_dll.ProcessMessage(&m, -1, 1);
        m_underlyingMid = (double(bid) + double(ask)) / 2.0;
    }
    void QuoteOption(const ListedOption& o, float bid, float ask, std::uint32_t time = Now()) {
        const MqnShortMessage m = OptionMessage(kMqnKindQuote, bid, ask, time);
        m_dll.ProcessMessage(&m, -1, o.foreignId);
    }
    // A fair two-sided quote, 0.10 wide: the European value at 30 % around the underlying's mid,
    // kept clear of the intrinsic value an American option is worth at least.
    void FairQuote(const ListedOption& o, float& bid, float& ask) const {
        const double T = YearsTo(o.expiry);
        const std::vector<double> none;
        const double european = m_dll.CalcTheoPrice(0, true, 0, o.put ? 'p' : 'c', m_underlyingMid, o.strike, T,
                                                    kRate, kRate, kVolatility, none, none);
        const double intrinsic = o.put ? o.strike - m_underlyingMid : m_underlyingMid - o.strike;
        const double value = std::max(european, intrinsic + 0.15);
        bid = static_cast<float>(std::max(0.05, value - 0.05));
        ask = static_cast<float>(bid + 0.10);
    }
    void QuoteAllFairly(std::uint32_t time = Now()) {
        for (const ListedOption& o : options) {
            float bid, ask;
            FairQuote(o, bid, ask);
            QuoteOption(o, bid, ask, time);
        }
    }
    const ListedOption* ByForeignId(long long fid) const {
        for (const ListedOption& o : options)
            if (o.foreignId == fid) return &o;
        return nullptr;
    }
    // Years of 365 days from today 10:30 to the expiry at 16:00.
    static double YearsTo(const MqnSimpleDate& e) {
        std::tm a{}, b{};
        a.tm_year = kToday.year - 1900, a.tm_mon = kToday.month - 1, a.tm_mday = kToday.day, a.tm_hour = 10, a.tm_min = 30;
        b.tm_year = e.year - 1900, b.tm_mon = e.month - 1, b.tm_mday = e.day, b.tm_hour = 16;
        a.tm_isdst = b.tm_isdst = -1;
        return std::difftime(std::mktime(&b), std::mktime(&a)) / 86400.0 / 365.0;
    }

    std::vector<ListedOption> options;
    const std::string& symbol() const { return m_symbol; }

private:
    Exports& m_dll;
    std::string m_symbol;
    double m_underlyingMid = 0.0;
};

// The fixture of every scenario: the library loaded in a process of its own, the time zone
// pinned first (the library reads local time from its static initialisation on).
class CalcsDllTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool s_usedInThisProcess = false;
        if (s_usedInThisProcess)
            GTEST_SKIP() << "each library scenario needs a process of its own; run it through ctest "
                            "or alone with --gtest_filter";
        s_usedInThisProcess = true;
        const std::string error = OpenLibrary(dll);
        ASSERT_TRUE(error.empty()) << LibraryPath() << ": " << error;
    }
    void TearDown() override {
        // The scenario ends with the library shut down: no callback runs into the test's globals
        // while the process exits, and every record is freed.
        if (m_initialized && dll.DeInitalizeDll) dll.DeInitalizeDll();
    }

    void Initialize(const MqnInitSettings* settings) {
        dll.InitalizeDll(settings);
        m_initialized = true;
    }

    Recorder& rec = Recorder::instance();
    Exports dll;

private:
    ScopedTimeZone m_zone{"America/New_York"};
    bool m_initialized = false;
};

// The small market initialised with the service's four callbacks, registered, and its
// underlying quoted 100.00 / 100.10.
class MarketScenario : public CalcsDllTest {
protected:
    void Start(unsigned threads) {
        rec.globalCurve = FlatCurve(2025, 1, 36, SmallMarket::kRate, 0.0);
        MqnInitSettings settings = ServiceLikeSettings(threads, SmallMarket::kToday);
        Initialize(&settings);
        market.SetDateAndCurve();
        market.RegisterAll();
        for (const ListedOption& o : market.options) ASSERT_GE(o.index, 0) << o.foreignId;
        market.QuoteUnderlying(100.0f, 100.1f);
    }
    // The last result of the option, after waiting for the given number of option results.
    Result LastResultOf(long long foreignId) {
        const std::vector<Result> results = rec.resultsCopy();
        for (auto r = results.rbegin(); r != results.rend(); ++r)
            if (r->kind == 12 && r->foreignId == foreignId) return *r;
        ADD_FAILURE() << "no result for " << foreignId;
        return Result{};
    }
    SmallMarket market{dll};
};

}  // namespace dlltest
