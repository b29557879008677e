/*
 * Drives the option tree, root map and reset handlers with hand-built packet bodies and checks
 * what reaches a fake pricing library and the log. The path is the same in most tests: treeBody
 * serializes a symbol, a root and expiry blocks, sendTree runs the handler chosen by version, and
 * the assertions read recorded() and a log capture. recorded() and the FakeCalcDll bindings are
 * shared state, so tests that send several trees clear or rebind them between sends. Two tests
 * call ExternalCalculations directly, to pin down the identifier encoding and the date conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/handlers/HandlerFactories.h"
#include "service/handlers/IndividualOptionsHandlers.h"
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

// One strike as it goes on the wire. The ids are held at 64 bits so that the same value serves
// both layouts; treeBody narrows them to 32 bits for the older one.
struct Strike {
    long long call, put;
    float strike;
    std::uint8_t flag;
};

// One expiry with its strikes. The month counts from zero: 0 gives January, which the log prints
// as 1.
struct Block {
    std::uint16_t year;
    std::uint8_t month, day;
    std::vector<Strike> strikes;
    std::int32_t count = -1;  // the count on the wire; -1: the number of strikes
};

// Field order must match what the handlers read: time, symbol, root, block count, then per block
// the expiry, a strike count and the strikes. The v3 flag changes only the width of the two ids.
Bytes treeBody(bool v3, const std::string& symbol, const std::string& root, const std::vector<Block>& blocks,
               double time = 1.7e12) {
    Bytes b;
    b.f64(time).str(symbol).str(root).i32(static_cast<std::int32_t>(blocks.size()));
    for (const auto& block : blocks) {
        b.u16(block.year).u8(block.month).u8(block.day);
        // An explicit count may disagree with the strikes that follow, which lets a test announce
        // 4000 and send 3.
        b.i32(block.count >= 0 ? block.count : static_cast<std::int32_t>(block.strikes.size()));
        for (const auto& s : block.strikes) {
            if (v3)
                b.i64(s.call).i64(s.put);
            else
                b.i32(static_cast<std::int32_t>(s.call)).i32(static_cast<std::int32_t>(s.put));
            b.f32(s.strike).u8(s.flag);
        }
    }
    return b;
}

// Runs one body through the handler of the given version. The v3 flag must be the one the body was
// built with, or the ids are read at the wrong width. The tree handlers leave the reply empty,
// also when they reject data.
void sendTree(bool v3, const Bytes& body) {
    PacketStream ps(body);
    std::vector<char> reply;
    auto handler = v3 ? Handlers::makeBuildOptionsTreeHandlerV3() : Handlers::makeBuildOptionsTreeHandler();
    handler->handle(ps.stream(), reply, std::vector<char>(16, 0));
    EXPECT_TRUE(reply.empty());
}

// Takes the whole array by size, since a root that fills it, such as ABCDE, leaves no room for a
// terminator. Shorter roots therefore keep their NUL padding in the comparison.
std::string rootOf(const MQNOptionIdentifier& id) { return std::string(id.root, sizeof id.root); }

std::vector<long long> registeredIds() {
    std::vector<long long> ids;
    for (const auto& r : recorded().registrations) ids.push_back(r.foreignId);
    return ids;
}

// Makes n strikes with consecutive ids: strikes(2, 10) gives ids 10 and 11 at 50, then 12 and 13
// at 51. A firstId of zero would make the first call id invalid.
std::vector<Strike> strikes(int n, long long firstId) {
    std::vector<Strike> out;
    for (int i = 0; i < n; ++i) out.push_back({firstId + 2 * i, firstId + 2 * i + 1, 50.0f + i, 0});
    return out;
}

// A literal with NUL bytes in it, whole.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
    // The explicit length keeps embedded NULs, where a plain const char* conversion would stop at
    // the first one; the minus one drops the literal's own terminator.
    return std::string(s, N - 1);
}

class OptionTree : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the fake is set up before the body
    // runs and torn down after it.
    FakeLibrary library;
};

}  // namespace

TEST_F(OptionTree, OneStrikeRegistersTheCallAndThePutAndLogsTheSummary) {
    Logging::Capture log;
    sendTree(false, treeBody(false, "XYZ", "ABC", {{2026, 0, 16, {{7, 8, 105.5f, 1}}}}));
    ASSERT_EQ(recorded().registrations.size(), 2u);
    const auto& call = recorded().registrations[0];
    const auto& put = recorded().registrations[1];
    EXPECT_EQ(rootOf(call.id), std::string("ABC\0\0", 5));
    EXPECT_EQ(call.id.year, 26);
    EXPECT_EQ(call.id.month, 'A');
    EXPECT_EQ(call.id.day, 16);
    EXPECT_EQ(call.id.strike, 105500u);
    EXPECT_EQ(call.foreignId, 7);
    EXPECT_EQ(call.nonStandard, 1);
    EXPECT_EQ(rootOf(put.id), rootOf(call.id));
    EXPECT_EQ(put.id.month, 'M');
    EXPECT_EQ(put.id.strike, 105500u);
    EXPECT_EQ(put.foreignId, 8);
    // The flag is logged as a raw byte, not as a digit, hence \x01 ahead of the ids.
    EXPECT_EQ(log.text(), std::string("\n[info]XYZ,ABC, expirations:1, options:1\n\t2026/1/16\n\t105.5 \x01(7,8) "));
}

// Years are stored as an offset from 2000 in one byte, so 1999 wraps to 255 and 2256 to 0. Call
// months start at A and put months twelve letters later: a put with month 11 gives X. Strikes are
// in thousandths, with negative and NaN input giving 0 and 1e10 held at the 32-bit maximum. The
// product is rounded to float precision: 4294967 times 1000 becomes 4294967040.
TEST_F(OptionTree, IdentifiersFromRootExpiryRightAndStrike) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* root;
        unsigned year, month, day;
        bool put;
        float strike;
        const char* expectedRoot;  // five bytes
        unsigned expectedYear;
        char expectedMonth;
        std::uint32_t expectedStrike;
    } cases[] = {
        {"ABC", 2026, 0, 16, false, 105.5f, "ABC\0\0", 26, 'A', 105500},
        {"ABC", 2026, 11, 31, true, 105.5f, "ABC\0\0", 26, 'X', 105500},
        {"ABC", 2026, 12, 1, false, 1.0f, "ABC\0\0", 26, 'M', 1000},
        {"ABCDEFG", 2030, 5, 1, true, 0.5f, "ABCDE", 30, 'R', 500},
        {"SPXW", 1999, 0, 1, false, 4000.0f, "SPXW\0", 255, 'A', 4000000},
        {"X", 2256, 0, 1, false, 0.0f, "X\0\0\0\0", 0, 'A', 0},
        {"X", 2026, 0, 1, false, -10.0f, "X\0\0\0\0", 26, 'A', 0},
        {"X", 2026, 0, 1, false, nan, "X\0\0\0\0", 26, 'A', 0},
        {"X", 2026, 0, 1, false, 1e10f, "X\0\0\0\0", 26, 'A', 0xFFFFFFFFu},
        {"X", 2026, 0, 1, false, 4294967.0f, "X\0\0\0\0", 26, 'A', 4294967040u},
        {"X", 2026, 0, 1, false, 0.0001f, "X\0\0\0\0", 26, 'A', 0},
    };
    for (const auto& c : cases) {
        const MQNOptionIdentifier id = ExternalCalculations::makeIdentifier(c.root, c.year, c.month, c.day, c.put, c.strike);
        EXPECT_EQ(rootOf(id), std::string(c.expectedRoot, 5)) << c.root;
        EXPECT_EQ(id.year, c.expectedYear) << c.year;
        EXPECT_EQ(id.month, c.expectedMonth) << c.month;
        EXPECT_EQ(id.day, static_cast<std::int8_t>(c.day));
        EXPECT_EQ(id.strike, c.expectedStrike) << c.strike;
    }
}

// Day 0 in the second block ends the loop, so the valid third block is never registered, while ids
// 10 to 13 stay. The summary still announces 3 expirations and shows the rejected date, because
// that date is written before the check, but counts only the 2 options of the first block.
TEST_F(OptionTree, AnInvalidExpiryStopsTheBlocksButKeepsEarlierRegistrationsAndResendsSettings) {
    // Indexing creates a default entry for the symbol, which is enough for the handler to have
    // settings to send again.
    Calculations::instance().m_stockSettings["XYZ"];
    Logging::Capture log;
    sendTree(false, treeBody(false, "XYZ", "ABC",
                             {{2026, 0, 16, strikes(2, 10)}, {2026, 1, 0, strikes(1, 20)}, {2026, 2, 20, strikes(1, 30)}}));
    EXPECT_EQ(registeredIds(), (std::vector<long long>{10, 11, 12, 13}));
    EXPECT_TRUE(log.contains("\n[error]invalid data (expiry) skip packet, expiryYear: 2026, expiryDay:0, "
                             "optionsInExpiryCount:1"))
        << log.text();
    EXPECT_TRUE(log.contains(lit("\n[info]XYZ,ABC, expirations:3, options:2\n\t2026/1/16\n\t50 \0(10,11) 51 \0(12,13) "
                                 "\n\t2026/2/0")))
        << log.text();
    EXPECT_EQ(recorded().calls.back(), "RefreshDividends") << "the held settings are sent again";
}

// A zero put id in the second strike stops the tree there: ids 1 and 2 remain registered, while 5,
// 6 and the next block are not reached. The options figure is 3 because the block's announced
// count is added before its strikes are read.
TEST_F(OptionTree, AnInvalidStrikeStopsEverythingAndReportsNoExpirations) {
    Logging::Capture log;
    sendTree(false, treeBody(false, "XYZ", "ABC",
                             {{2026, 0, 16, {{1, 2, 50.0f, 0}, {3, 0, 51.0f, 0}, {5, 6, 52.0f, 0}}},
                              {2026, 1, 20, strikes(1, 20)}}));
    EXPECT_EQ(registeredIds(), (std::vector<long long>{1, 2}));
    EXPECT_TRUE(log.contains("\n[error]invalid data (option) skip packet; callId:3, putId:0, strike:51")) << log.text();
    EXPECT_TRUE(log.contains("\n[info]XYZ,ABC, expirations:0, options:3")) << log.text();
    EXPECT_EQ(recorded().calls.back(), "RegisterOption") << "no settings held: nothing is sent";
}

TEST_F(OptionTree, FiveThousandStrikesAreAcceptedAndOneMoreIsRejected) {
    sendTree(false, treeBody(false, "XYZ", "ABC", {{2026, 0, 16, strikes(5000, 2)}}));
    EXPECT_EQ(recorded().registrations.size(), 10000u);
    // Drops the 10000 earlier registrations so that the empty check below speaks for the second
    // tree alone.
    recorded() = bridge_test::Recorded();
    Logging::Capture log;
    sendTree(false, treeBody(false, "XYZ", "ABC", {{2026, 0, 16, strikes(5001, 2)}}));
    EXPECT_TRUE(recorded().registrations.empty());
    EXPECT_TRUE(log.contains("optionsInExpiryCount:5001")) << log.text();
}

TEST_F(OptionTree, ACountBeyondTheBodyReadsOnlyTheStrikesPresent) {
    Block block{2026, 0, 16, strikes(3, 2)};
    // Stays under the 5000 limit, so the count passes validation and the end of the body is what
    // stops the reading.
    block.count = 4000;
    sendTree(false, treeBody(false, "XYZ", "ABC", {block}));
    EXPECT_EQ(recorded().registrations.size(), 6u);
}

TEST_F(OptionTree, Version3Has64BitIdsPrefixedErrorsAndNoSummary) {
    Logging::Capture log;
    // Needs more than 32 bits: cut to the low half it would arrive as 7, and the id checks below
    // would fail.
    const long long big = 0x100000007LL;
    sendTree(true, treeBody(true, "XYZ", "ABCDEFG", {{2026, 2, 20, {{big, big + 1, 10.0f, 0xFF}}}, {0, 3, 1, {}}}));
    ASSERT_EQ(recorded().registrations.size(), 2u);
    EXPECT_EQ(recorded().registrations[0].foreignId, big);
    EXPECT_EQ(recorded().registrations[1].foreignId, big + 1);
    // The flag byte is taken as signed, so 0xFF arrives as -1.
    EXPECT_EQ(recorded().registrations[0].nonStandard, -1);
    EXPECT_EQ(rootOf(recorded().registrations[0].id), "ABCDE");
    EXPECT_EQ(recorded().registrations[0].id.month, 'C');
    EXPECT_EQ(log.text(), "\n[error]BuildOptionsTreeHandler::handle, invalid data (expiry) skip packet, expiryYear: 0, "
                          "expiryDay:1, optionsInExpiryCount:0");

    log.clear();
    sendTree(true, treeBody(true, "XYZ", "ABC", {{2026, 2, 20, {{0, 9, 10.0f, 0}}}}));
    EXPECT_EQ(log.text(), "\n[error]BuildOptionsTreeHandler::handle, invalid data (option) skip packet; callId:0, "
                          "putId:9, strike:10");
}

TEST_F(OptionTree, OptionsTheLibraryDidNotRegisterAreCountedPerTree) {
    // The library takes the first three registrations of each version's tree.
    for (bool v3 : {false, true}) {
        Logging::Capture log;
        recorded().registrations.clear();
        // Two blocks of two strikes make 8 attempts; with 3 taken, the warning must report 5.
        // Refused attempts are recorded too, and a refusal does not stop the tree.
        recorded().registrationsTaken = 3;
        sendTree(v3, treeBody(v3, "XYZ", "ABC", {{2026, 0, 16, strikes(2, 1)}, {2026, 1, 20, strikes(2, 5)}}));
        EXPECT_EQ(recorded().registrations.size(), 8u);
        const std::string line = std::string("\n[warning]") + (v3 ? "BuildOptionsTreeHandler::handle, " : "") +
                                 "XYZ,ABC, options of the tree not registered: 5";
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
    // All taken: no such line.
    Logging::Capture log;
    // Converts to the largest size_t, so no tree reaches the limit.
    recorded().registrationsTaken = static_cast<std::size_t>(-1);
    sendTree(false, treeBody(false, "XYZ", "ABC", {{2026, 0, 16, strikes(2, 1)}}));
    EXPECT_FALSE(log.contains("not registered"));
}

TEST_F(OptionTree, WithoutTheLibraryOrWithABadTimeTheHandlersLogTheirCatchAll) {
    const struct {
        bool v3;
        bool bound;
        double time;
        const char* line;
    } cases[] = {
        {false, false, 1.7e12, "\n[fatal]cauth unknown exception, SEH?"},
        {true, false, 1.7e12, "\n[fatal]BuildOptionsTreeHandler cauth unknown exception, SEH?"},
        {false, true, std::nan(""), "\n[fatal]cauth unknown exception, SEH?"},
        {true, true, 1e300, "\n[fatal]BuildOptionsTreeHandler cauth unknown exception, SEH?"},
    };
    for (const auto& c : cases) {
        // Rebound for each case, because the binding outlives the loop iteration. With no date
        // function, or with a time that cannot be converted, the tree fails before its first
        // registration, so no call is recorded.
        FakeCalcDll::SetGlobalDate(c.bound ? &bridge_test::fakeSetGlobalDate : nullptr);
        recorded() = bridge_test::Recorded();
        Logging::Capture log;
        sendTree(c.v3, treeBody(c.v3, "XYZ", "ABC", {{2026, 0, 16, strikes(1, 2)}}, c.time));
        EXPECT_EQ(log.text(), c.line);
        EXPECT_TRUE(recorded().calls.empty());
    }
}

TEST_F(OptionTree, TheLibraryDateIsTheLocalDateOfTheRequestTime) {
    // Must come before localMs, which works in the zone in force. Half past midnight in Tokyo is
    // 15:30 UTC on the previous day, so a date taken in UTC would be 31 December 2025.
    ScopedTimeZone tz("Asia/Tokyo");
    std::time_t seconds = 0;
    std::tm local{};
    ExternalCalculations::setGlobalDateTime(localMs(2026, 1, 1, 0, 30, 0, 999), &seconds, &local);
    ASSERT_EQ(recorded().dates.size(), 1u);
    EXPECT_EQ(recorded().dates[0].year, 2026);
    EXPECT_EQ(recorded().dates[0].month, 1);
    EXPECT_EQ(recorded().dates[0].day, 1);
    EXPECT_EQ(local.tm_min, 30);
    // The 999 milliseconds are cut off, not rounded up to the next second.
    EXPECT_EQ(static_cast<double>(seconds), std::trunc(localMs(2026, 1, 1, 0, 30) / 1000.0));
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        try {
            ExternalCalculations::setGlobalDateTime(bad);
            ADD_FAILURE() << bad;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "can't recognize datetime in CalculateIndividualOptionTheosAndGreeksPacket");
        }
    }
    // Still the one date from the valid call: bad times are rejected before the library is called.
    EXPECT_EQ(recorded().dates.size(), 1u);
}

// ---- root map and reset ----

TEST_F(OptionTree, RootMapPairsSkipEmptyRootsAndMapRootToUnderlying) {
    Logging::Capture log;
    Bytes body;
    // Each pair is root first, then underlying. The second has an empty root and is skipped,
    // though the log reports the announced 3; the library receives the underlying ahead of the
    // root.
    body.i32(3).str("ABC").str("XYZ").str("").str("QQQ").str("DEF").str("UVW");
    PacketStream ps(body);
    std::vector<char> reply;
    Handlers::makeRoot2UnderlyingMapHandler()->handle(ps.stream(), reply, std::vector<char>(16, 0));
    EXPECT_EQ(log.text(), "\n[info]Loaded root to underling mapping:3");
    EXPECT_EQ(recorded().rootMaps, (std::vector<std::pair<std::string, std::string>>{{"XYZ", "ABC"}, {"UVW", "DEF"}}));

    // With the function unbound the exception leaves this handler, unlike the tree handlers, which
    // catch and log.
    FakeCalcDll::AddRoot2SymbolMapping(nullptr);
    Bytes one;
    one.i32(1).str("ABC").str("XYZ");
    PacketStream again(one);
    EXPECT_THROW(Handlers::makeRoot2UnderlyingMapHandler()->handle(again.stream(), reply, std::vector<char>(16, 0)),
                 std::runtime_error)
        << "left to the packet processor";
}

TEST_F(OptionTree, ResetDataOnlyLogs) {
    // Puts some calls on record first, so that the comparison below has something to compare.
    sendTree(false, treeBody(false, "XYZ", "ABC", {{2026, 0, 16, strikes(1, 2)}}));
    const auto before = recorded().calls;
    Logging::Capture log;
    PacketStream ps(Bytes{});
    std::vector<char> reply;
    Handlers::makeResetDataHandler()->handle(ps.stream(), reply, std::vector<char>(16, 0));
    EXPECT_EQ(log.text(), "\n[info]reset data");
    EXPECT_EQ(recorded().calls, before);
    EXPECT_TRUE(reply.empty());
}
