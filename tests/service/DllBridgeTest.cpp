/*
 * Plays the pricing library's part towards the service: the tests call the bridge's callbacks
 * directly and check what they return, store and log. A result callback fetches the inputs of its
 * record index through the bound RequestOptionCalcInputs and keeps both under the option id until
 * FlushOptionResults writes them to a packet and empties the store. The yield-curve and dividend
 * callbacks answer from the symbol's entry in Calculations, which has to be filled first. The last
 * test runs result callbacks on several threads while the main thread flushes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/DllBridge.h"
#include "service/protocol/IndividualOptionsPackets.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedTimeZone.h"
#include "tests/service/BridgeFakes.h"
#include "tests/service/PacketsTestBytes.h"

using bridge_test::FakeLibrary;
using bridge_test::localMs;
using bridge_test::recorded;
using packets_test::Bytes;

namespace {

// Inputs the fake library hands back per record index; index 99 is refused.
MqnCalcInputs inputsFor(int index) {
    MqnCalcInputs in;
    std::memset(&in, 0, sizeof in);
    // T and model change with the index, so an entry shows whose inputs it carries: index 4 gives
    // T 4.25 and model 4.
    in.T = 0.25 + index;
    in.r = 0.05;
    in.b = 0.03;
    in.S = 101.5;
    in.v = 0.31;
    in.X = 100.0;
    in.model = static_cast<std::uint8_t>(index % 5);
    in.midIV = 0.2537;
    in.divAmount = 0.4;
    in.divTime = 0.1;
    return in;
}

// The fixture binds this as the library's export. For index 99 it returns -1 without writing to
// in, so whatever the caller put there beforehand ends up in the packet.
int fakeRequestInputs(long long index, MqnCalcInputs& in) {
    if (index == 99) return -1;
    in = inputsFor(static_cast<int>(index));
    return static_cast<int>(index);
}

// Only theo depends on the seed: 3.5, 4.5 and 5.5 for seeds 0, 1 and 2. It tells which of several
// messages for one option was kept.
MqnFullCalcMessage resultMessage(double seed) {
    MqnFullCalcMessage m;
    m.bidIV = 0.21;
    m.askIV = 0.23;
    m.midIV = 0.2537;
    m.theo = 3.5 + seed;
    m.probability = 48.0;
    m.delta = 55.5;
    m.gamma = 2.25;
    m.theta = -1.5;
    m.vega = 0.125;
    m.rho = 0.0625;
    return m;
}

// An entry takes 8 bytes of id, 18 floats and the model byte: 8 + 72 + 1 = 81. The message's
// volatilities and in.v go out in percent, while in.midIV stays a fraction. The scaling is done in
// double before narrowing to float, because the comparison is byte for byte.
Bytes expectedEntry(long long id, const MqnFullCalcMessage& m, const MqnCalcInputs& in) {
    Bytes b;
    b.i64(id)
        .f32(static_cast<float>(m.delta))
        .f32(static_cast<float>(m.gamma))
        .f32(static_cast<float>(m.rho))
        .f32(static_cast<float>(m.vega))
        .f32(static_cast<float>(m.theta))
        .f32(static_cast<float>(m.askIV * 100.0))
        .f32(static_cast<float>(m.bidIV * 100.0))
        .f32(static_cast<float>(m.midIV * 100.0))
        .f32(static_cast<float>(m.theo))
        .f32(static_cast<float>(m.probability))
        .f32(static_cast<float>(in.b))
        .f32(static_cast<float>(in.divAmount))
        .f32(static_cast<float>(in.divTime))
        .u8(in.model)
        .f32(static_cast<float>(in.midIV))
        .f32(static_cast<float>(in.r))
        .f32(static_cast<float>(in.S))
        .f32(static_cast<float>(in.T))
        .f32(static_cast<float>(in.v * 100.0));
    return b;
}

// Copies the bytes because the one-byte model leaves the floats behind it unaligned, such as the
// one at entry offset 61. The caller must make sure that the value lies inside the vector.
template <class T>
T at(const std::vector<char>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class Bridge : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the binding is made once FakeLibrary is in
    // place and is the one the tests see for this export.
    Bridge() { FakeCalcDll::RequestOptionCalcInputs(&fakeRequestInputs); }
    FakeLibrary library;
    // Creates the entry on first use and hands out a reference into the shared map, so changes
    // made by a test are what the callbacks read.
    VO::StockSettingsVO& settings(const std::string& symbol) {
        return Calculations::instance().m_stockSettings[symbol];
    }
};

}  // namespace

// ---- results and the pushed packet ----

TEST_F(Bridge, ResultPacketByteForByteOneEntryPerOptionByAscendingSignedId) {
    const MqnFullCalcMessage first = resultMessage(0), second = resultMessage(1), last = resultMessage(2);
    // Five callbacks concern three options. Option 10 reports three times, and its last message
    // wins together with the inputs of that call's record index, 4. The signed order puts -5
    // first; compared as unsigned, it would come last.
    ExternalCalculations::mqnCalcDllMessageCallback(&first, 12, 1, 10);
    ExternalCalculations::mqnCalcDllMessageCallback(&second, 12, 2, -5);
    ExternalCalculations::mqnCalcDllMessageCallback(&second, 12, 1, 10);
    ExternalCalculations::mqnCalcDllMessageCallback(&first, 12, 3, 3);
    ExternalCalculations::mqnCalcDllMessageCallback(&last, 12, 4, 10);

    std::vector<char> packet;
    ExternalCalculations::FlushOptionResults(packet);
    Bytes expected;
    // The header takes 4 + 4 + 4 + 16 + 4 = 32 bytes and is included in the length field, which is
    // 275 for three entries.
    expected.u32(261).u32(0).u32(32 + 81 * 3);
    for (int i = 0; i < 16; ++i) expected.u8(0);
    expected.u32(3);
    expected.append(expectedEntry(-5, second, inputsFor(2)));
    expected.append(expectedEntry(3, first, inputsFor(3)));
    expected.append(expectedEntry(10, last, inputsFor(4)));
    EXPECT_EQ(packet, expected.data());

    // Mid IV 0.2537: in percent at entry offset 36, as the inputs hold it at 61.
    ASSERT_EQ(packet.size(), 32u + 81u * 3);
    EXPECT_EQ(at<float>(packet, 32 + 36), static_cast<float>(25.37));
    EXPECT_EQ(at<float>(packet, 32 + 61), static_cast<float>(0.2537));

    // The first flush took the results out of the store. The marker bytes tell an untouched vector
    // from a cleared one, which an empty vector could not.
    std::vector<char> again = {'x', 'y'};
    ExternalCalculations::FlushOptionResults(again);
    EXPECT_EQ(again, (std::vector<char>{'x', 'y'})) << "no results since the last flush leave the vector untouched";
}

TEST_F(Bridge, UnderlyingNotificationsAndNullMessagesAddNothingAndARefusedIndexLeavesZeroInputs) {
    const MqnFullCalcMessage zero{};
    // The second argument selects the kind of notification: 11 stores nothing, 12 stores a result
    // unless the message is null.
    ExternalCalculations::mqnCalcDllMessageCallback(&zero, 11, 0, 77);
    ExternalCalculations::mqnCalcDllMessageCallback(nullptr, 12, 0, 78);
    std::vector<char> packet;
    ExternalCalculations::FlushOptionResults(packet);
    EXPECT_TRUE(packet.empty());

    const MqnFullCalcMessage m = resultMessage(0);
    // A refused index costs the option its inputs but not its result: the greeks still go out, and
    // the input fields are zero.
    ExternalCalculations::mqnCalcDllMessageCallback(&m, 12, 99, 5);
    ExternalCalculations::FlushOptionResults(packet);
    MqnCalcInputs zeros;
    std::memset(&zeros, 0, sizeof zeros);
    Bytes expected;
    expected.u32(261).u32(0).u32(32 + 81);
    for (int i = 0; i < 16; ++i) expected.u8(0);
    expected.u32(1).append(expectedEntry(5, m, zeros));
    EXPECT_EQ(packet, expected.data());
}

TEST_F(Bridge, ACallbackThatFailsInsideLogsAndLetsNothingOut) {
    FakeCalcDll::RequestOptionCalcInputs(nullptr);
    Logging::Capture log;
    const MqnFullCalcMessage m = resultMessage(0);
    EXPECT_NO_THROW(ExternalCalculations::mqnCalcDllMessageCallback(&m, 12, 1, 5));
    EXPECT_TRUE(log.contains("\n[error]mqnCalcDllMessageCallback exception: m_pfRequestOptionCalcInputs is null"))
        << log.text();
    // Unlike a refused index, an exception while fetching the inputs drops the result as well.
    std::vector<char> packet;
    ExternalCalculations::FlushOptionResults(packet);
    EXPECT_TRUE(packet.empty());
}

TEST_F(Bridge, ClearDropsVolatilitiesAndResultsWhileResetChangesNothing) {
    const MqnFullCalcMessage m = resultMessage(0);
    settings("ABC");
    ExternalCalculations::mqnCalcDllMessageCallback(&m, 12, 1, 5);
    {
        Logging::Capture log;
        // The result stored above is still there for the flush that follows, so Reset leaves
        // pending results alone.
        ExternalCalculations::Reset();
        EXPECT_EQ(log.text(), "\n[info]reset data");
    }
    std::vector<char> packet;
    ExternalCalculations::FlushOptionResults(packet);
    EXPECT_EQ(packet.size(), 32u + 81u);

    // The flush has emptied the store, so a new result is needed for ClearOptionResults to have
    // something to drop.
    ExternalCalculations::mqnCalcDllMessageCallback(&m, 12, 1, 5);
    ExternalCalculations::ClearOptionResults();
    // A flush without results does not touch the vector, so the previous packet's bytes must go
    // first or the check below would fail.
    packet.clear();
    ExternalCalculations::FlushOptionResults(packet);
    EXPECT_TRUE(packet.empty());

    recorded() = bridge_test::Recorded();
    Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket quotes;
    quotes.m_time = 1.7e12;
    VO::InidividualOptionDataVO option;
    option.m_id = 42;
    option.m_volatility = 20.0;
    quotes.m_stocks[{"ABC", "ABC"}].m_expirations.push_back({1.8e12, {option}});
    // Processing the quotes files the volatility under the option id, which is the key the
    // library's request uses.
    ExternalCalculations::process(quotes);
    double volatility = -1;
    EXPECT_TRUE(ExternalCalculations::mqnCalcDllRequestUserIV(42, volatility));
    ExternalCalculations::mqnCalcDllMessageCallback(&m, 12, 1, 5);
    Logging::Capture log;
    ExternalCalculations::Clear();
    EXPECT_EQ(log.text(), "\n[info]ExternalCalcs::Clear");
    // Set back to a value that is no volatility, to show that a failed lookup leaves the caller's
    // variable as it was.
    volatility = -1;
    EXPECT_FALSE(ExternalCalculations::mqnCalcDllRequestUserIV(42, volatility));
    EXPECT_EQ(volatility, -1);
    ExternalCalculations::FlushOptionResults(packet);
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(Calculations::instance().m_stockSettings.count("ABC"), 1u) << "settings survive the clearing";
}

TEST_F(Bridge, UserVolatilityOfZeroIsFoundAsZero) {
    Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket quotes;
    quotes.m_time = 1.7e12;
    VO::v3::InidividualOptionDataVO option;
    option.m_id = 9;
    option.m_volatility = 0.0f;
    quotes.m_stocks[{"ABC", "ABC"}].m_expirations.push_back({1.8e12, {option}});
    ExternalCalculations::v3::process(quotes);
    double volatility = -1;
    // The return value says whether a volatility is known, not the number itself: a stored zero
    // must not be taken for a missing one. Quotes of the v3 packet answer through the same lookup
    // as those of v2.
    EXPECT_TRUE(ExternalCalculations::mqnCalcDllRequestUserIV(9, volatility));
    EXPECT_EQ(volatility, 0.0);
}

// ---- yield-curve callback ----

TEST_F(Bridge, YieldCurveCallbackAnswersFromTheSettings) {
    // The expiries are built from local time and reported as local dates, so the zone is fixed to
    // keep the result independent of the machine.
    ScopedTimeZone tz("America/New_York");
    MqnYieldCurveData out[120];
    const MqnSimpleDate date{2026, 3, 4};
    {
        Logging::Capture log;
        EXPECT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback(nullptr, date, out, 120), 0);
        EXPECT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback("NEW", date, out, 120), 0);
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(Calculations::instance().m_stockSettings.count("NEW"), 1u) << "an empty entry is left behind";
    }

    VO::StockSettingsVO& s = settings("ABC");
    s.m_useUserInputs = true;
    s.m_ratesSource = 1;
    // The three lists run in parallel: position i of each belongs to the same expiry. recalculate
    // is called once they are filled.
    s.m_expiryDates = {localMs(2026, 6, 19, 12), localMs(2026, 12, 18, 12)};
    s.m_interestRates = {0.05f, 0.06f};
    s.m_stockRates = {0.01f, 0.02f};
    s.recalculate(0);
    Logging::Capture log;
    // The pattern shows which bytes the callback leaves alone; the check of unused[0] depends on
    // it.
    std::memset(out, 0xAB, sizeof out);
    // The date 0/0/0 appears in the log but holds back neither expiry.
    ASSERT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback("ABC", MqnSimpleDate{0, 0, 0}, out, 120), 2);
    // The rates are stored as float and widened, so the expected value must take the same route:
    // 0.05 written as a double is a different number.
    EXPECT_EQ(out[0].interestRate, static_cast<double>(0.05f));
    EXPECT_EQ(out[0].stockRate, static_cast<double>(0.01f));
    EXPECT_EQ(out[1].interestRate, static_cast<double>(0.06f));
    EXPECT_EQ(out[1].stockRate, static_cast<double>(0.02f));
    EXPECT_EQ(out[0].date.year, 2026);
    EXPECT_EQ(out[0].date.month, 6);
    EXPECT_EQ(out[0].date.day, 19);
    EXPECT_EQ(out[1].date.month, 12);
    EXPECT_EQ(out[0].unused[0], 0xAB) << "the four bytes after the date are left as they were";
    EXPECT_EQ(log.text(),
              "\n[info]mqnCalcDllYieldCurveCallback:ABC, expires: 2, date: 0/0/0\n\t(2026-6-19 0.05) (2026-12-18 0.06) ");
}

TEST_F(Bridge, YieldCurveCallbackWritesAtMostTheCapacity) {
    VO::StockSettingsVO& s = settings("ABC");
    // One expiry a day, 86400000 ms apart, gives ten more than the buffer holds. The log reports
    // the 130 stored, while the return value is the 120 written.
    for (int i = 0; i < 130; ++i) {
        s.m_expiryDates.push_back(1.8e12 + i * 86400000.0);
        s.m_interestRates.push_back(0.01f * (i % 7));
        s.m_stockRates.push_back(0.0f);
    }
    s.recalculate(0);
    std::vector<MqnYieldCurveData> out(120);
    Logging::Capture log;
    EXPECT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback("ABC", MqnSimpleDate{}, out.data(), 120), 120);
    EXPECT_TRUE(log.contains(", expires: 130, date: "));
    EXPECT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback("ABC", MqnSimpleDate{}, out.data(), 0), 0);
}

TEST_F(Bridge, YieldCurveCallbackSkipsAnExpiryWithoutALocalDate) {
    VO::StockSettingsVO& s = settings("ABC");
    // Neither NaN nor 1e300 ms can be turned into a calendar date. A skipped expiry takes up no
    // slot, so the third one's rate lands in out[0].
    s.m_expiryDates = {std::nan(""), 1e300, 1.8e12};
    s.m_interestRates = {0.01f, 0.02f, 0.03f};
    s.m_stockRates = {0.0f, 0.0f, 0.0f};
    s.recalculate(0);
    MqnYieldCurveData out[120];
    ASSERT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback("ABC", MqnSimpleDate{}, out, 120), 1);
    EXPECT_EQ(out[0].interestRate, static_cast<double>(0.03f));
}

// ---- dividend callback ----

TEST_F(Bridge, DividendOnTheToDateIsTakenUpTo1615Local) {
    ScopedTimeZone tz("America/New_York");
    // The window runs from 16:15 on 2 March to 16:15 on 20 March, both ends included. On the last
    // day 16:15 is taken and 16:16 is not; on the first day 16:14 is too early.
    const MqnSimpleDate from{2026, 3, 2}, to{2026, 3, 20};
    const struct {
        int hour, minute;
        int taken;
    } cases[] = {{16, 15, 1}, {16, 16, 0}, {9, 30, 1}};
    for (const auto& c : cases) {
        VO::StockSettingsVO& s = settings("ABC");
        s.m_dividendDates = {localMs(2026, 3, 20, c.hour, c.minute)};
        s.m_dividendAmounts = {0.5f};
        s.m_dividendCodes = {3};
        MqnDividendData out[100] = {};
        EXPECT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("ABC", from, to, out, 100), c.taken)
            << c.hour << ":" << c.minute;
    }
    VO::StockSettingsVO& s = settings("ABC");
    s.m_dividendDates = {localMs(2026, 3, 2, 16, 15), localMs(2026, 3, 2, 16, 14)};
    s.m_dividendAmounts = {0.25f, 0.75f};
    // Different codes and amounts show which of the two dividends was taken, since both fall on
    // the same date.
    s.m_dividendCodes = {11, 4};
    MqnDividendData out[100] = {};
    Logging::Capture log;
    ASSERT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("ABC", from, to, out, 100), 1)
        << "the from-date counts from 16:15 too";
    EXPECT_EQ(out[0].amount, 0.25);
    EXPECT_EQ(out[0].kind, 11);
    EXPECT_EQ(out[0].date.year, 2026);
    EXPECT_EQ(out[0].date.month, 3);
    EXPECT_EQ(out[0].date.day, 2);
    EXPECT_EQ(log.text(),
              "\n[info]mqnCalcDllDividendCallback:ABC, dividends in settings: 2, divs taken: 1, start date: 2026/3/2, "
              "end date: 2026/3/20\n\t(11 2026-3-2 0.25) ");
}

TEST_F(Bridge, DividendCallbackExaminesEveryStoredDividendAndTakesAtMostTheCapacity) {
    ScopedTimeZone tz("UTC");
    VO::StockSettingsVO& s = settings("ABC");
    // 150 daily dividends from 2026-01-01; the window holds the last 30.
    for (int i = 0; i < 150; ++i) {
        // Day numbers beyond the month carry over: i = 120 asks for 121 January, which is 1 May.
        // Dividend 119 falls on 30 April at noon, before the window opens at 16:15, so 120 is the
        // first one inside.
        s.m_dividendDates.push_back(localMs(2026, 1, 1 + i, 12));
        s.m_dividendAmounts.push_back(static_cast<float>(i));
        s.m_dividendCodes.push_back(i);
    }
    const MqnSimpleDate from{2026, 4, 30}, to{2026, 6, 30};  // from 16:15: days 120 to 149
    std::vector<MqnDividendData> out(100);
    // The 120 dividends before the window outnumber the capacity of 100. A loop that stopped after
    // examining 100 would return 0 here, so the capacity has to limit those taken, not those
    // looked at.
    ASSERT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("ABC", from, to, out.data(), 100), 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i].kind, 120 + i);

    const MqnSimpleDate all{2025, 1, 1}, end{2027, 1, 1};
    // With all 150 in the window, the first 100 in stored order are taken, so the last slot holds
    // code 99.
    EXPECT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("ABC", all, end, out.data(), 100), 100);
    EXPECT_EQ(out[99].kind, 99);
    Logging::Capture log;
    EXPECT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("ABC", all, end, out.data(), 0), 0);
    EXPECT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("NONE", all, end, out.data(), 100), 0);
    EXPECT_EQ(log.text(), "");
}

// ---- thin operations ----

TEST_F(Bridge, MidPointAndRootMappingPassThrough) {
    // The fake writes mid for option 7 alone, so the -1 below shows that the caller's variable is
    // passed through without being reset.
    FakeCalcDll::GetOptionInputs([](long long id, float&, double&, double&, bool&, double&, double&,
                                              double&, double&, int&, double& mid) {
        if (id == 7) mid = 2.375;
    });
    double mid = -1.0;
    ExternalCalculations::getOptionMidPoint(8, mid);
    EXPECT_EQ(mid, -1.0) << "an unknown option leaves the value";
    ExternalCalculations::getOptionMidPoint(7, mid);
    EXPECT_EQ(mid, 2.375);

    ExternalCalculations::updateRoot2UnderlyingMap("XYZ", "ABC");
    ASSERT_EQ(recorded().rootMaps.size(), 1u);
    EXPECT_EQ(recorded().rootMaps[0], (std::pair<std::string, std::string>("XYZ", "ABC")));
}

// ---- results from several processing threads while the poller flushes ----

TEST_F(Bridge, ResultsFromProcessingThreadsReachThePollerOncePerOptionAndNoneIsLost) {
    constexpr int kThreads = 4, kOptions = 500, kRounds = 20;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &running] {
            for (int round = 0; round < kRounds; ++round)
                for (int id = t; id < kOptions; id += kThreads) {
                    const MqnFullCalcMessage m = resultMessage(round);
                    // The id doubles as the record index. Option 99 thus goes out with zero
                    // inputs, which does not matter because only id and theo are read back.
                    ExternalCalculations::mqnCalcDllMessageCallback(&m, 12, id, id);
                }
            // Comes after the thread's last callback, so the polling loop cannot end while results
            // are still being produced.
            --running;
        });
    std::map<long long, float> lastTheo;
    // Reads one packet using the fixed offsets: length at 8, count at 28, entries from 32, theo 40
    // bytes into an entry. A failed ASSERT leaves only this lambda, not the test.
    auto drain = [&] {
        std::vector<char> packet;
        ExternalCalculations::FlushOptionResults(packet);
        if (packet.empty()) return;
        const std::uint32_t n = at<std::uint32_t>(packet, 28);
        ASSERT_EQ(packet.size(), 32u + 81u * n);
        ASSERT_EQ(at<std::uint32_t>(packet, 8), packet.size());
        long long previous = std::numeric_limits<long long>::min();
        for (std::uint32_t i = 0; i < n; ++i) {
            const long long id = at<long long>(packet, 32 + 81 * i);
            EXPECT_GT(id, previous) << "one entry per option, ascending";
            previous = id;
            // An option may turn up in several packets; the later one overwrites the earlier, so
            // the map ends with the newest value.
            lastTheo[id] = at<float>(packet, 32 + 81 * i + 40);
        }
    };
    while (running > 0) drain();
    for (auto& t : threads) t.join();
    // Results stored after the loop's last flush are still waiting, so one more is needed once the
    // threads have ended.
    drain();
    ASSERT_EQ(lastTheo.size(), static_cast<std::size_t>(kOptions));
    // The last round is 19, so theo must be 3.5 + 19 = 22.5 for each option. A smaller value would
    // mean that a newer result was lost or overtaken by an older one.
    for (const auto& e : lastTheo) EXPECT_EQ(e.second, static_cast<float>(resultMessage(kRounds - 1).theo)) << e.first;
}
