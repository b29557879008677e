/*
 * Checks how a client's stock settings are decoded, stored by symbol and passed to the calculation
 * library. settingsBody builds the request, send runs it through a handler, and the tests then
 * look at the entry held by the Calculations singleton and at the calls the fake library recorded.
 * An accepted request stores its entry first and then makes three calls in a fixed order:
 * user-rates flag, yield curve, dividend refresh. Entries outlive the request, so tests that
 * depend on how much is held clear it first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/IndividualOptionsHandlers.h"
#include "service/handlers/StockSettingsHandler.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedTimeZone.h"
#include "tests/service/BridgeFakes.h"
#include "tests/service/PacketsTestBytes.h"

using bridge_test::FakeLibrary;
using bridge_test::localMs;
using bridge_test::recorded;
using packets_test::Bytes;
using packets_test::PacketStream;

namespace {

struct Expiry {
    double date;
    float interest, stock;
};

struct Dividend {
    double date;
    float amount;
    int code;
};

// The dates come in one run and their rates in a second one after the rates source, so they are
// matched by position alone and share one count. Dividends have their own count, with date, amount
// and code together.
Bytes settingsBody(const std::string& symbol, bool useUserInputs, int ratesSource, const std::vector<Expiry>& expiries,
                   const std::vector<Dividend>& dividends = {}) {
    Bytes b;
    b.f64(1.7e12).str(symbol).u8(useUserInputs ? 1 : 0).i32(static_cast<std::int32_t>(expiries.size()));
    for (const auto& e : expiries) b.f64(e.date);
    b.i32(ratesSource);
    for (const auto& e : expiries) b.f32(e.interest).f32(e.stock);
    b.i32(static_cast<std::int32_t>(dividends.size()));
    for (const auto& d : dividends) b.f64(d.date).f32(d.amount).i32(d.code);
    return b;
}

template <class Handler>
void send(const Bytes& body) {
    PacketStream ps(body);
    std::vector<char> reply;
    Handler().handle(ps.stream(), reply, std::vector<char>(16, 0));
    EXPECT_TRUE(reply.empty()) << "no reply";
}

void sendSettings(const Bytes& body) { send<Handlers::SetStockSettingsHandler>(body); }

// Indexing creates an empty entry for an unknown symbol, so this cannot show that one is missing;
// such checks use count on the map.
VO::StockSettingsVO& entry(const std::string& symbol) { return Calculations::instance().m_stockSettings[symbol]; }

class StockSettings : public ::testing::Test {
protected:
    // Members are built in order of declaration, so the zone is set before localMs works out e1
    // and e2.
    ScopedTimeZone tz{"America/Chicago"};
    FakeLibrary library;
    const double e1 = localMs(2026, 6, 19, 15);
    const double e2 = localMs(2026, 12, 18, 15);
};

}  // namespace

// The client's stock rates are used when user inputs are on and the rates source is 1. In the
// other combinations here the interest rate takes their place, so the first expiry gets 0.05 for
// both.
TEST_F(StockSettings, RatesResolveByUserInputsAndRatesSource) {
    const struct {
        bool useUserInputs;
        int ratesSource;
        bool clientStockRates;
    } cases[] = {{true, 1, true}, {false, 1, false}, {true, 0, false}, {true, 2, false}, {false, 0, false}};
    for (const auto& c : cases) {
        // The recording adds up over requests; clearing it leaves one curve per case.
        recorded() = bridge_test::Recorded();
        sendSettings(settingsBody("ABC", c.useUserInputs, c.ratesSource, {{e1, 0.05f, 0.01f}, {e2, 0.06f, 0.02f}}));
        const std::string label = std::to_string(c.useUserInputs) + "/" + std::to_string(c.ratesSource);
        EXPECT_EQ(recorded().calls, (std::vector<std::string>{"UseUserRates", "SetYieldCurve", "RefreshDividends"}))
            << label;
        ASSERT_EQ(recorded().userRates.size(), 1u);
        EXPECT_EQ(recorded().userRates[0], (std::pair<std::string, bool>("ABC", c.useUserInputs))) << label;
        ASSERT_EQ(recorded().curves.size(), 1u);
        const auto& curve = recorded().curves[0];
        EXPECT_EQ(curve.symbol, "ABC");
        ASSERT_EQ(curve.count, 2) << label;
        // Rates travel as floats and reach the library as doubles, so the expected value is a
        // widened float, which is not the same number as the double 0.05.
        EXPECT_EQ(curve.points[0].interestRate, static_cast<double>(0.05f)) << label;
        EXPECT_EQ(curve.points[1].interestRate, static_cast<double>(0.06f)) << label;
        EXPECT_EQ(curve.points[0].stockRate, static_cast<double>(c.clientStockRates ? 0.01f : 0.05f)) << label;
        EXPECT_EQ(curve.points[1].stockRate, static_cast<double>(c.clientStockRates ? 0.02f : 0.06f)) << label;
        EXPECT_EQ(curve.points[0].date.year, 2026);
        EXPECT_EQ(curve.points[0].date.month, 6);
        EXPECT_EQ(curve.points[0].date.day, 19);
        EXPECT_EQ(curve.points[1].date.month, 12);
        EXPECT_EQ(curve.points[1].date.day, 18);
        EXPECT_EQ(recorded().refreshed, std::vector<std::string>{"ABC"});
    }
}

// Rates are looked up by date, so 0.07 and 0.03 replace 0.05 and 0.01 under the same key. The list
// of dates still holds two, and both points read the later rates.
TEST_F(StockSettings, DuplicateExpiryDatesSendBothPointsWithTheLaterRates) {
    sendSettings(settingsBody("ABC", true, 1, {{e1, 0.05f, 0.01f}, {e1, 0.07f, 0.03f}}));
    ASSERT_EQ(recorded().curves.size(), 1u);
    const auto& curve = recorded().curves[0];
    ASSERT_EQ(curve.count, 2);
    for (const auto& p : curve.points) {
        EXPECT_EQ(p.interestRate, static_cast<double>(0.07f));
        EXPECT_EQ(p.stockRate, static_cast<double>(0.03f));
    }
}

TEST_F(StockSettings, NoExpiriesSendAnEmptyCurveAndStillRefreshTheDividends) {
    sendSettings(settingsBody("ABC", false, 0, {}));
    ASSERT_EQ(recorded().curves.size(), 1u);
    EXPECT_EQ(recorded().curves[0].count, 0);
    EXPECT_EQ(recorded().refreshed, std::vector<std::string>{"ABC"});
}

TEST_F(StockSettings, TheLogLineNamesCountsFlagsAndRates) {
    Logging::Capture log;
    sendSettings(settingsBody("ABC", true, 1, {{e1, 0.05f, 0.01f}, {e2, 0.06f, 0.02f}}, {{e1, 0.5f, 3}}));
    EXPECT_TRUE(log.contains("\n[info]received settings for ABC, expires: 2, divs: 1, useUserInputs: 1, "
                             "ratesSource: 1, rates: 2 : \n\t(0.05,0.01) (0.06,0.02) "))
        << log.text();
}

// The second request has shorter lists and other flags, so anything appended to or left over from
// the first would show.
TEST_F(StockSettings, ALaterRequestReplacesTheEntryWhole) {
    sendSettings(settingsBody("ABC", true, 1, {{e1, 0.05f, 0.01f}, {e2, 0.06f, 0.02f}},
                              {{e1, 0.5f, 3}, {e1 + 1, 0.6f, 4}, {e2, 0.7f, 5}}));
    sendSettings(settingsBody("ABC", false, 2, {{e2, 0.04f, 0.0f}}, {{e2, 0.9f, 6}}));
    const VO::StockSettingsVO& s = entry("ABC");
    EXPECT_EQ(s.m_expiryDates, std::vector<double>{e2});
    EXPECT_EQ(s.m_dividendDates, std::vector<double>{e2});
    EXPECT_EQ(s.m_dividendAmounts, std::vector<float>{0.9f});
    EXPECT_EQ(s.m_dividendCodes, std::vector<int>{6});
    EXPECT_FALSE(s.m_useUserInputs);
    EXPECT_EQ(s.m_ratesSource, 2);
}

// The body ends after the second expiry's interest rate, before its stock rate. The half pair is
// dropped whole, so that point goes out with 0 and not with 0.06.
TEST_F(StockSettings, ABodyCutInsideTheRatesPairsExpiriesOnlyAsFarAsTheRatesGo) {
    Bytes body;
    body.f64(1.7e12).str("ABC").u8(1).i32(2).f64(e1).f64(e2).i32(1).f32(0.05f).f32(0.01f).f32(0.06f);
    sendSettings(body);
    const VO::StockSettingsVO& s = entry("ABC");
    EXPECT_EQ(s.m_expiryDates.size(), 2u);
    EXPECT_EQ(s.m_interestRates.size(), 1u);
    ASSERT_EQ(recorded().curves.size(), 1u);
    const auto& curve = recorded().curves[0];
    ASSERT_EQ(curve.count, 2);
    EXPECT_EQ(curve.points[0].interestRate, static_cast<double>(0.05f));
    EXPECT_EQ(curve.points[0].stockRate, static_cast<double>(0.01f));
    EXPECT_EQ(curve.points[1].interestRate, 0.0) << "an expiry without its rates resolves to 0";
    EXPECT_EQ(curve.points[1].stockRate, 0.0);
}

// Rate lists may be shorter than the dates: two interest rates and one stock rate give maps of two
// and one. With no dates, recalculate keeps the old maps and does not empty them.
TEST_F(StockSettings, RecalculateLeavesTheMapsAloneWithoutExpiries) {
    VO::StockSettingsVO s;
    s.m_expiryDates = {1.0, 2.0};
    s.m_interestRates = {0.01f, 0.02f};
    s.m_stockRates = {0.03f};
    s.recalculate(0);
    EXPECT_EQ(s.m_interestRateByExpiry.size(), 2u);
    EXPECT_EQ(s.m_stockRateByExpiry.size(), 1u);
    s.m_expiryDates.clear();
    s.recalculate(0);
    EXPECT_EQ(s.m_interestRateByExpiry.size(), 2u);
    VO::StockSettingsVO copy = s;
    EXPECT_EQ(copy.m_mutex, s.m_mutex) << "a copy shares its source's mutex";
}

// Fields are stored as they are read, so a bad count leaves the earlier ones in the entry: the
// flag before an expiry count of -1, the expiry before a dividend count of -3. The library is
// called after the whole body has been read, so neither request gets that far.
TEST_F(StockSettings, ANegativeCountEndsTheRequestAndPassesNothing) {
    const std::string fatal = "\n[fatal]SetStockSettingsHandler cauth unknown exception, SEH?";
    {
        Logging::Capture log;
        Bytes body;
        body.f64(1.7e12).str("ABC").u8(1).i32(-1).f64(e1);
        sendSettings(body);
        // Equality and not contains, since the usual info line has to be absent as well.
        EXPECT_EQ(log.text(), fatal);
        EXPECT_TRUE(entry("ABC").m_useUserInputs) << "what was read before stays";
        EXPECT_TRUE(recorded().calls.empty());
    }
    Logging::Capture log;
    Bytes body;
    body.f64(1.7e12).str("DEF").u8(0).i32(1).f64(e1).i32(1).f32(0.05f).f32(0.01f).i32(-3);
    sendSettings(body);
    EXPECT_EQ(log.text(), fatal);
    EXPECT_EQ(entry("DEF").m_expiryDates, std::vector<double>{e1});
    EXPECT_TRUE(recorded().calls.empty());
}

// Above its bound the request ends as at a negative count, its reason logged: what was read
// before stays, nothing reaches the library.
TEST_F(StockSettings, MoreExpiriesThanTheBoundEndTheRequest) {
    // The expiries all share one date: the bound counts what is sent, not distinct dates.
    for (std::size_t n : {work::kMaxSettingsExpiries, work::kMaxSettingsExpiries + 1}) {
        SCOPED_TRACE(n);
        recorded() = bridge_test::Recorded();
        // The accepted round leaves 10000 dates in this entry, while the refused one expects none.
        Calculations::instance().m_stockSettings.erase("BIG");
        Logging::Capture log;
        sendSettings(settingsBody("BIG", true, 1, std::vector<Expiry>(n, {e1, 0.05f, 0.01f})));
        EXPECT_TRUE(entry("BIG").m_useUserInputs);
        if (n <= work::kMaxSettingsExpiries) {
            EXPECT_EQ(entry("BIG").m_expiryDates.size(), n);
            EXPECT_FALSE(recorded().calls.empty());
            continue;
        }
        EXPECT_EQ(log.text(), "\n[error]stock settings refused: 10001 expiries, more than 10000");
        EXPECT_TRUE(entry("BIG").m_expiryDates.empty());
        EXPECT_TRUE(recorded().calls.empty());
    }
}

// The settings of every symbol outlive the client: past their bounds in symbols, or in expiries
// and dividends held together, a request's part is not kept, its reason logged; replacing what a
// symbol holds stays possible.
TEST_F(StockSettings, TheSettingsHeldForAllSymbolsAreBounded) {
    auto& held = Calculations::instance().m_stockSettings;
    // The map belongs to a singleton, so entries from other tests would count towards the bounds.
    const auto reset = [&] {
        held.clear();
        recorded() = bridge_test::Recorded();
    };
    const std::vector<Expiry> oneExpiry{{e1, 0.05f, 0.01f}};

    reset();
    // Makes 49999 empty entries, S0 to S49998, so that LAST is the 50000th.
    for (std::size_t i = 0; i + 1 < work::kMaxSettingsSymbols; ++i) held["S" + std::to_string(i)];
    sendSettings(settingsBody("LAST", true, 1, oneExpiry));
    EXPECT_EQ(held.at("LAST").m_expiryDates.size(), 1u) << "the last symbol within the bound";
    {
        Logging::Capture log;
        sendSettings(settingsBody("PAST", true, 1, oneExpiry));
        EXPECT_EQ(held.count("PAST"), 0u);
        EXPECT_EQ(log.text(), "\n[error]stock settings refused for PAST: settings of 50000 symbols held");
        // S7 is one of the entries made above, so replacing it adds no symbol to the full map.
        sendSettings(settingsBody("S7", true, 1, oneExpiry));
        EXPECT_EQ(held.at("S7").m_expiryDates.size(), 1u) << "a held symbol is still replaced";
    }
    // The library's callbacks and a delivery formula add no entry past the bound either.
    MqnYieldCurveData points[4];
    EXPECT_EQ(ExternalCalculations::mqnCalcDllYieldCurveCallback("NEW", {2026, 6, 1}, points, 4), 0);
    MqnDividendData dividends[4];
    EXPECT_EQ(ExternalCalculations::mqnCalcDllDividendCallback("NEW", {2026, 1, 1}, {2027, 1, 1}, dividends, 4), 0);
    // Looked up by count, because indexing the map would itself create the entry.
    EXPECT_EQ(held.count("NEW"), 0u);

    reset();
    // A dividend fills a place in three lists but counts as one value. BIG therefore holds 199999,
    // and the single expiry of ABC brings the total to 200000.
    held["BIG"].m_dividendDates.assign(work::kMaxSettingsValues - 1, e1);
    held["BIG"].m_dividendAmounts.assign(work::kMaxSettingsValues - 1, 1.0f);
    held["BIG"].m_dividendCodes.assign(work::kMaxSettingsValues - 1, 0);
    sendSettings(settingsBody("ABC", true, 1, oneExpiry));
    EXPECT_EQ(held.at("ABC").m_expiryDates.size(), 1u) << "the last value within the bound";
    {
        recorded() = bridge_test::Recorded();
        Logging::Capture log;
        sendSettings(settingsBody("DEF", true, 1, {{e1, 0.05f, 0.01f}, {e2, 0.06f, 0.02f}}));
        // Unlike PAST, DEF does get an entry, but without expiries: its two would make 200002
        // values.
        EXPECT_TRUE(held.at("DEF").m_expiryDates.empty());
        EXPECT_EQ(log.text(), "\n[error]stock settings refused: 2 expiries beside 200000 expiries and dividends "
                              "held, more than 200000 in all");
        EXPECT_TRUE(recorded().calls.empty());
    }
    // The 199999 dividends of BIG do not count against the request that replaces them; otherwise a
    // full store could not be reduced.
    sendSettings(settingsBody("BIG", true, 1, {}, {{e2, 2.0f, 1}}));
    EXPECT_EQ(held.at("BIG").m_dividendDates, std::vector<double>{e2}) << "what a symbol holds is replaced";
    reset();
}

TEST_F(StockSettings, WithoutTheLibraryTheSettingsAreStoredAndTheFailureLogged) {
    // Takes away the first library function a settings request calls. The entry is stored before
    // that call, so its date is still found.
    FakeCalcDll::UseUserRates(nullptr);
    Logging::Capture log;
    sendSettings(settingsBody("ABC", true, 1, {{e1, 0.05f, 0.01f}}));
    EXPECT_TRUE(log.contains("\n[fatal]SetStockSettingsHandler cauth unknown exception, SEH?"));
    EXPECT_FALSE(log.contains("m_pfUseUserRates is null"));
    EXPECT_EQ(entry("ABC").m_expiryDates, std::vector<double>{e1});
}

TEST_F(StockSettings, SettingsSurviveADisconnectionAndArePushedAgainAfterTheNextTree) {
    sendSettings(settingsBody("ABC", true, 1, {{e1, 0.05f, 0.01f}}));
    ExternalCalculations::ClearOptionResults();
    ExternalCalculations::Clear();  // the end of a disconnection
    recorded() = bridge_test::Recorded();

    Bytes tree;
    tree.f64(1.7e12).str("ABC").str("ABC").i32(1).u16(2026).u8(5).u8(19).i32(1).i32(7).i32(8).f32(100.0f).u8(0);
    send<Handlers::BuildOptionsTreeHandler>(tree);
    // No settings were sent again, so the last three calls come from the stored entry, after the
    // options are registered.
    EXPECT_EQ(recorded().calls, (std::vector<std::string>{"SetGlobalDate", "RegisterOption", "RegisterOption",
                                                          "UseUserRates", "SetYieldCurve", "RefreshDividends"}));
    ASSERT_EQ(recorded().curves.size(), 1u);
    // 0.01 and not 0.05: the stored flag and rates source still apply.
    EXPECT_EQ(recorded().curves[0].points[0].stockRate, static_cast<double>(0.01f));
}

TEST_F(StockSettings, AnExpiryThatIsNotANumberTakesNoOtherExpirysRates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sendSettings(settingsBody("ABC", true, 1, {{e1, 0.05f, 0.01f}, {nan, 0.07f, 0.03f}, {e2, 0.06f, 0.02f}}));
    ASSERT_EQ(recorded().curves.size(), 1u);
    const auto& curve = recorded().curves[0];
    ASSERT_EQ(curve.count, 2) << "the date without a local date is not sent";
    EXPECT_EQ(curve.points[0].interestRate, static_cast<double>(0.05f));
    EXPECT_EQ(curve.points[0].stockRate, static_cast<double>(0.01f));
    EXPECT_EQ(curve.points[1].interestRate, static_cast<double>(0.06f));
    EXPECT_EQ(curve.points[1].stockRate, static_cast<double>(0.02f));
    // Though not sent, the NaN date keeps its rate in the entry and can be looked up.
    EXPECT_EQ(entry("ABC").interestRate(nan), static_cast<double>(0.07f));
}
