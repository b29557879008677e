// The reading exports on a thread of their own while the control thread creates and frees
// records, each pattern in a process of its own for a bounded time: the reader sees a complete
// record or none, and the sanitizer builds see no race and no use of freed memory. A pattern runs
// 3 s; TQR_READER_RACE_SECONDS sets another duration: the test command runs them 30 s once, in the
// thread sanitizer's build, where they find races.
#include <fcntl.h>

#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

constexpr double kNowSeconds = 1741015800.0;  // 2025-03-03 10:30 in New York, the fixture's zone

std::chrono::milliseconds RaceDuration() {
    const char* text = std::getenv("TQR_READER_RACE_SECONDS");
    const double seconds = text && *text ? std::atof(text) : 3.0;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

Exports* g_dll = nullptr;
std::atomic<long> g_results{0};
std::atomic<long> g_lostInputs{0};

// As the service's result callback: the option's inputs, read inside the callback.
void ReadInputsOfResult(const MqnFullCalcMessage*, int kind, int index, long long) {
    if (kind != 12) return;
    MqnCalcInputs inputs{};
    if (g_dll->RequestOptionCalcInputs(index, inputs) != index) g_lostInputs.fetch_add(1);
    g_results.fetch_add(1);
}

// Every expiry AM-settled: a record read before its group's expiry moment was set would show
// the 16:00 moment of its date instead.
bool AmSettled(const char*, unsigned char, bool& amSettled, bool&) {
    amSettled = true;
    return true;
}

// What a reader saw that no complete record shows; the first one is kept for the report.
class Findings {
public:
    void Add(const std::string& what) {
        if (m_count.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_first = what;
        }
    }
    long count() const { return m_count.load(); }
    std::string first() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_first;
    }

private:
    std::atomic<long> m_count{0};
    std::mutex m_mutex;
    std::string m_first;
};

// MarquonDllGetOptionInputs into outputs that start as values no record gives.
struct OptionInputs {
    float strike = -1.0f;
    double expiry = -1.0, volatility = -1.0, dividendAmount = -1.0, dividendTime = -1.0, rate = -1.0, carry = -1.0,
           mid = -1.0;
    bool isPut = false;
    int model = -1;
    bool found() const { return strike != -1.0f; }
};
OptionInputs ReadOptionInputs(Exports& dll, long long foreignId) {
    OptionInputs in;
    dll.GetOptionInputs(foreignId, in.strike, in.expiry, in.volatility, in.isPut, in.dividendAmount, in.dividendTime,
                        in.rate, in.carry, in.model, in.mid);
    return in;
}

// A reader thread against the control thread: the control step runs until the duration has
// passed, the reader reads meanwhile.
struct RaceCounts {
    long steps = 0;
    long reads = 0;
};
RaceCounts Race(const std::function<void()>& control, const std::function<void()>& read) {
    std::atomic<bool> running{true};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (running.load()) {
            read();
            reads.fetch_add(1);
        }
    });
    RaceCounts counts;
    const auto end = std::chrono::steady_clock::now() + RaceDuration();
    while (std::chrono::steady_clock::now() < end) {
        control();
        ++counts.steps;
    }
    running.store(false);
    reader.join();
    counts.reads = reads.load();
    return counts;
}

class ReaderRace : public CalcsDllTest {
protected:
    void Start(unsigned threads) {
        g_dll = &dll;
        MqnInitSettings s{};
        s.result = &ReadInputsOfResult;
        s.expiryType = &AmSettled;
        s.threads = threads;
        s.startDate = SmallMarket::kToday;
        s.tradingDayWeight = s.weekendDayWeight = s.holidayWeight = s.halfDayWeight = 1.0;
        Initialize(&s);
        market.SetDateAndCurve();
    }

    // What the library says of each option of the market once it is registered and quiet; the
    // records are then cleaned up again.
    void LearnCompleteRecords() {
        market.RegisterAll();
        for (std::size_t i = 0; i < market.options.size(); ++i) {
            const ListedOption& o = market.options[i];
            ASSERT_EQ(o.index, static_cast<int>(i));
            Complete c;
            c.inputs = ReadOptionInputs(dll, o.foreignId);
            ASSERT_TRUE(c.inputs.found()) << o.foreignId;
            c.calendarYears = dll.CalcCalendarTimeToExpiration(o.foreignId, kNowSeconds);
            c.weightedYears = dll.CalcWeightedTimeToExpiration(o.foreignId, kNowSeconds);
            ASSERT_GT(c.weightedYears, 0.0);
            complete.push_back(c);
        }
        CleanUp();
    }

    void CleanUp() {
        dll.CleanUpRecords();
        // The clean-up resets the clock; registration and revaluation read its date.
        dll.SetGlobalDate(SmallMarket::kToday.year, SmallMarket::kToday.month, SmallMarket::kToday.day);
    }

    // Every reading export on every option and on the underlying, each answer checked against
    // a complete record or none. quoted: the options and the underlying may have been quoted.
    void ReadEverything(bool quoted) {
        for (std::size_t i = 0; i < market.options.size(); ++i) ReadOption(i, quoted);
        ReadUnderlying(quoted);
    }

    void ReadOption(std::size_t i, bool quoted) {
        const ListedOption& o = market.options[i];
        const Complete& c = complete[i];
        const auto what = [&] { return " of option " + std::to_string(o.foreignId); };
        const OptionInputs in = ReadOptionInputs(dll, o.foreignId);
        if (in.found() && (in.strike != c.inputs.strike || in.expiry != c.inputs.expiry))
            findings.Add("strike " + std::to_string(in.strike) + " and expiry " + std::to_string(in.expiry) + what());
        if (in.found() && !quoted && (in.isPut || in.model != 0 || in.mid != 0.0))
            findings.Add("a valuation or a quote" + what());
        const double calendar = dll.CalcCalendarTimeToExpiration(o.foreignId, kNowSeconds);
        if (calendar != 0.0 && calendar != c.calendarYears)
            findings.Add("calendar years " + std::to_string(calendar) + what());
        const double weighted = dll.CalcWeightedTimeToExpiration(o.foreignId, kNowSeconds);
        if (weighted != 0.0 && weighted != c.weightedYears)
            findings.Add("weighted years " + std::to_string(weighted) + what());
        MqnCalcInputs last{};
        const int index = dll.RequestOptionCalcInputs(static_cast<long long>(i), last);
        const double X = last.X, T = last.T;
        if (index != -1 && index != static_cast<int>(i))
            findings.Add("index " + std::to_string(index) + " for " + std::to_string(i));
        else if (index >= 0 && (quoted ? (X != 0.0 && X != o.strike) : (X != 0.0 || T != 0.0)))
            findings.Add("inputs with strike " + std::to_string(X) + " at index " + std::to_string(i));
    }

    void ReadUnderlying(bool quoted) {
        double bid = -1.0, ask = -1.0, last = -1.0;
        dll.GetUnderlyingData(market.symbol().c_str(), bid, ask, last);
        const bool none = bid == 0.0 && ask == 0.0 && last == 0.0;
        const bool quote = quoted && bid == double(100.0f) && ask == double(100.1f) && last == 0.0;
        if (!none && !quote)
            findings.Add("underlying prices " + std::to_string(bid) + " " + std::to_string(ask) + " " +
                         std::to_string(last));
        MqnOptionsByExpiry byExpiry;
        if (!dll.GetOptionsIdGroupedByExpiry(market.symbol().c_str(), byExpiry)) return;
        for (const auto& group : byExpiry)
            for (long long fid : group.second) {
                const ListedOption* o = market.ByForeignId(fid);
                if (!o || complete[static_cast<std::size_t>(o - market.options.data())].inputs.expiry != group.first)
                    findings.Add("option " + std::to_string(fid) + " under expiry " + std::to_string(group.first));
            }
    }

    void ExpectNoFindings(const RaceCounts& counts) {
        EXPECT_GT(counts.steps, 0);
        EXPECT_GT(counts.reads, 0);
        EXPECT_EQ(findings.count(), 0) << findings.first();
        std::printf("%ld control steps, %ld reads\n", counts.steps, counts.reads);
    }

    struct Complete {
        OptionInputs inputs;
        double calendarYears = 0.0, weightedYears = 0.0;
    };
    SmallMarket market{dll};
    std::vector<Complete> complete;
    Findings findings;
};

// Standard output sent to /dev/null while this lives: every refused registration logs lines.
class StdoutDiscarded {
public:
    StdoutDiscarded() {
        std::fflush(stdout);
        m_saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~StdoutDiscarded() {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }
    StdoutDiscarded(const StdoutDiscarded&) = delete;
    StdoutDiscarded& operator=(const StdoutDiscarded&) = delete;

private:
    int m_saved = -1;
};

// Registrations under one foreign id of a contract that cannot be attached (strike 0): the
// record is deleted at once and must never be found, by its foreign id or by its index.
TEST_F(ReaderRace, UnattachableRegistrationsAreNeverReachable) {
    Start(4);
    const MQNOptionIdentifier unattachable = OptionId("IBM", 2025, 3, 21, false, 0.0);
    std::atomic<long long> attempts{0};
    RaceCounts counts;
    {
        StdoutDiscarded quiet;
        counts = Race(
            [&] {
                if (dll.RegisterOption(unattachable, 777, 0) != -1) findings.Add("an index for the refused contract");
                attempts.fetch_add(1);
            },
            [&] {
                const OptionInputs in = ReadOptionInputs(dll, 777);
                if (in.found()) findings.Add("inputs of the refused contract");
                const double calendar = dll.CalcCalendarTimeToExpiration(777, kNowSeconds);
                const double weighted = dll.CalcWeightedTimeToExpiration(777, kNowSeconds);
                if (calendar != 0.0 || weighted != 0.0) findings.Add("years to expiry of the refused contract");
                // The record being created now has the next index.
                const long long next = attempts.load();
                for (long long index : {next - 1, next, next + 1}) {
                    MqnCalcInputs last{};
                    if (dll.RequestOptionCalcInputs(index, last) != -1)
                        findings.Add("the refused contract at index " + std::to_string(index));
                }
            });
    }
    ExpectNoFindings(counts);
}

// The options of a market registered, quoted and revalued, then cleaned up, over and over,
// while the reader reads them: each answer is the live record's or the "not found" value.
TEST_F(ReaderRace, CleanUpWhileReadingValidRecords) {
    Start(4);
    LearnCompleteRecords();
    const RaceCounts counts = Race(
        [&] {
            market.RegisterAll();
            market.QuoteUnderlying(100.0f, 100.1f);
            market.QuoteAllFairly();
            CleanUp();
        },
        [&] { ReadEverything(true); });
    ExpectNoFindings(counts);
    EXPECT_GT(g_results.load(), 0);
    EXPECT_EQ(g_lostInputs.load(), 0);  // a running revaluation's record outlives its callback
}

// The options of a market registered one by one while the reader reads them: a record is found
// only once it is filled and attached. Once all are in they are cleaned up, with the reader held
// off, so that only registration meets the reader here.
TEST_F(ReaderRace, RegistrationWhileReading) {
    Start(4);
    LearnCompleteRecords();
    std::mutex pause;
    std::atomic<bool> cleanUpWaits{false};
    std::size_t next = 0;
    const RaceCounts counts = Race(
        [&] {
            if (next == market.options.size()) {
                cleanUpWaits.store(true);
                std::lock_guard<std::mutex> lock(pause);
                CleanUp();
                cleanUpWaits.store(false);
                next = 0;
            }
            const ListedOption& o = market.options[next];
            if (dll.RegisterOption(o.id, o.foreignId, 0) != static_cast<int>(next))
                findings.Add("registration of option " + std::to_string(o.foreignId));
            ++next;
        },
        [&] {
            while (cleanUpWaits.load()) std::this_thread::yield();
            std::lock_guard<std::mutex> lock(pause);
            ReadEverything(false);
        });
    ExpectNoFindings(counts);
}

}  // namespace
