/*
 * Checks the table that gives AM settlement, the European flag and the closing time for an option
 * root and its expiry cycle. Entries come in as fixed-size character records through Load, or
 * singly through SafeAdd, and each is validated and logged if refused. GetExpiryType takes the
 * root and a cycle number, whereas GetClosingMinutes takes one key, the root with the cycle letter
 * appended. Load discards earlier entries and sets the built-in roots over the given ones; until
 * it or SafeAdd has run, lookups fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CalcsLibrary/base/mqnTypes.h"
#include "CalcsLibrary/marketdata/ExpiryType.h"
#include "common/Logging.h"
#include "tests/common/LogCapture.h"

namespace {

// The record is zeroed first, so text shorter than its field ends in a zero; a root that fills its
// field has none.
OptionExpiryType Entry(const char* root, char cycle, char am, char european, const char* closing) {
    OptionExpiryType e;
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.root, root, sizeof e.root);
    e.cycle = cycle;
    e.amSettled = am;
    e.european = european;
    std::strncpy(e.closingTime, closing, sizeof e.closingTime);
    return e;
}

// Rebuilds the log line of a refused entry; the flags appear as the characters passed in, not as
// booleans.
std::string Rejection(const char* root, char cycle, char am, char european, const char* closing) {
    return std::string("Cannot add invalid expiry type for root:") + root + " expiry:" + cycle + " am_settled:" + am +
           " is_european:" + european + " closing_time:" + closing + "\n";
}

}  // namespace

class ExpiryTypeTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so each starts with an empty table.
    COptionExpiryType types;
};

TEST_F(ExpiryTypeTest, EmptyLoadStillHasTheBuiltInRoots) {
    bool am = false, european = false;
    EXPECT_FALSE(types.GetExpiryType("VIX", 1, am, european));  // empty until loaded
    // Three built-in roots in three cycles make the 9 entries. The result isn't the number of
    // entries: the five-row table in the next test returns 3 as well.
    EXPECT_EQ(types.Load(nullptr, 0), 3);
    EXPECT_EQ(types.Size(), 9u);
    for (const char* root : {"DJX", "VIX", "RUT"}) {
        for (unsigned char cycle = 0; cycle < 3; ++cycle) {
            am = european = false;
            ASSERT_TRUE(types.GetExpiryType(root, cycle, am, european)) << root << int(cycle);
            EXPECT_TRUE(am);
            EXPECT_TRUE(european);
        }
    }
    int minutes = 0;
    // VIXS is the root VIX with the cycle letter S; 16:15 is 16 * 60 + 15 = 975 minutes.
    ASSERT_TRUE(types.GetClosingMinutes("VIXS", minutes));
    EXPECT_EQ(minutes, 975);
}

TEST_F(ExpiryTypeTest, LoadedEntriesAndDefaultsOverridingThem) {
    const std::vector<OptionExpiryType> table = {
        Entry("VIX", 'S', '0', '0', "16:15:00"),
        Entry("SPX", 'W', '1', '0', "09:30:00"),
        Entry("SPX", 'Q', '0', '1', "16:15:00"),
        Entry("SPX", 'M', '1', '1', "16:15:00"),  // invalid: skipped, the rest still load
        Entry("NDX", 'S', '0', '0', "16:00:00"),
    };
    Logging::Capture cap;
    EXPECT_EQ(types.Load(table.data(), static_cast<int>(table.size())), 3);
    EXPECT_EQ(cap.entries(), std::vector<std::string>{Rejection("SPX", 'M', '1', '1', "16:15:00")});

    struct Case {
        const char* root;
        unsigned char cycle;
        bool am, european;
    };
    // Cycle numbers 0, 1 and 2 stand for the letters S, W and Q. VIX reads true for both flags
    // although the table said 0, because the built-in entry is written over it.
    const Case cases[] = {{"VIX", 0, true, true}, {"SPX", 1, true, false}, {"SPX", 2, false, true}, {"NDX", 0, false, false}};
    for (const Case& c : cases) {
        // The outputs start as the opposite of what is expected, so a lookup that writes nothing
        // can't pass.
        bool am = !c.am, european = !c.european;
        ASSERT_TRUE(types.GetExpiryType(c.root, c.cycle, am, european)) << c.root;
        EXPECT_EQ(am, c.am) << c.root;
        EXPECT_EQ(european, c.european) << c.root;
    }
    int minutes = 0;
    ASSERT_TRUE(types.GetClosingMinutes("SPXW", minutes));
    EXPECT_EQ(minutes, 570);
    ASSERT_TRUE(types.GetClosingMinutes("NDXS", minutes));
    EXPECT_EQ(minutes, 960);
}

TEST_F(ExpiryTypeTest, LoadReplacesTheWholeTable) {
    types.SafeAdd("XYZ", 'S', '1', '1', "16:15:00");
    types.Load(nullptr, 0);
    bool am = false, european = false;
    EXPECT_FALSE(types.GetExpiryType("XYZ", 0, am, european));
}

TEST_F(ExpiryTypeTest, UnterminatedFieldsAreReadWithinTheRecord) {
    // Heap storage of exactly one record: a read past it is caught by the address sanitizer.
    std::vector<OptionExpiryType> table(1);
    // Root and closing time fill their 6 and 9 bytes completely, so both must be read by field
    // size. The trailing Z doesn't change the time.
    std::memcpy(table[0].root, "ABCDEF", 6);
    table[0].cycle = 'W';
    table[0].amSettled = '1';
    table[0].european = '0';
    std::memcpy(table[0].closingTime, "09:30:00Z", 9);
    Logging::Capture cap;
    types.Load(table.data(), 1);
    EXPECT_TRUE(cap.entries().empty()) << cap.text();
    bool am = false, european = true;
    ASSERT_TRUE(types.GetExpiryType("ABCDEF", 1, am, european));
    EXPECT_TRUE(am);
    EXPECT_FALSE(european);
    int minutes = 0;
    ASSERT_TRUE(types.GetClosingMinutes("ABCDEFW", minutes));
    EXPECT_EQ(minutes, 570);
}

TEST_F(ExpiryTypeTest, ClosingTimeIsHoursThenTheIntegerAtTheFourthCharacter) {
    struct Case {
        const char* closing;
        int minutes;
    };
    // The hours are the number at the start, the minutes the one at index 3. So 9:30 finds only
    // its last 0 there and gives 540, and -1:30:00 gives -60 + 30 = -30. Text without a fourth
    // character adds no minutes.
    const Case cases[] = {
        {"16:15:00", 975}, {"09:30:00", 570}, {" 9:30:00", 570}, {"+9:30:00", 570},
        {"-1:30:00", -30}, {"9:30", 540},     {"16", 960},       {"", 0},
    };
    for (const Case& c : cases) {
        // The same root and cycle is added each time, so this also relies on a new entry replacing
        // the old one.
        ASSERT_EQ(types.SafeAdd("SPX", 'W', '1', '1', c.closing), 0) << c.closing;
        int minutes = -999;
        ASSERT_TRUE(types.GetClosingMinutes("SPXW", minutes));
        EXPECT_EQ(minutes, c.minutes) << '"' << c.closing << '"';
    }
}

TEST_F(ExpiryTypeTest, NullTableOrNegativeCountIsAnEmptyList) {
    EXPECT_EQ(types.Load(nullptr, 5), 3);
    EXPECT_EQ(types.Size(), 9u);
    // A valid entry with a count of -1 must not be read: the size stays at the 9 built-in ones.
    const OptionExpiryType one = Entry("SPX", 'W', '1', '1', "16:15:00");
    EXPECT_EQ(types.Load(&one, -1), 3);
    EXPECT_EQ(types.Size(), 9u);
}

TEST_F(ExpiryTypeTest, SafeAddRejectsLongRootsAndUnknownCycles) {
    // The longest root accepted has 15 characters; one more is refused.
    const std::string root15 = "ABCDEFGHIJKLMNO";
    const std::string root16 = "ABCDEFGHIJKLMNOP";
    {
        Logging::Capture cap;
        EXPECT_EQ(types.SafeAdd(root15.c_str(), 'W', '1', '0', "16:15:00"), 0);
        EXPECT_TRUE(cap.entries().empty());
    }
    bool am = false, european = true;
    ASSERT_TRUE(types.GetExpiryType(root15.c_str(), 1, am, european));
    EXPECT_TRUE(am);
    EXPECT_FALSE(european);

    struct Case {
        std::string root;
        char cycle;
    };
    // Cycle letters are matched by case, so s is refused. The root of 300 characters must appear
    // uncut in the log.
    const Case rejected[] = {{root16, 'S'}, {"ABC", 'M'}, {"ABC", 's'}, {std::string(300, 'R'), 'S'}};
    for (const Case& c : rejected) {
        Logging::Capture cap;
        const std::string expected = Rejection(c.root.c_str(), c.cycle, '1', '0', "16:15:00");
        // A refusal returns the length of the logged message, and success returns 0.
        EXPECT_EQ(types.SafeAdd(c.root.c_str(), c.cycle, '1', '0', "16:15:00"), static_cast<int>(expected.size()));
        EXPECT_EQ(cap.entries(), std::vector<std::string>{expected});
    }
    EXPECT_FALSE(types.GetExpiryType(root16.c_str(), 0, am, european));
    EXPECT_FALSE(types.GetExpiryType("ABC", 0, am, european));
    // Only the 15-character root is in the table; the built-in ones come with Load, which isn't
    // called here.
    EXPECT_EQ(types.Size(), 1u);
}

TEST_F(ExpiryTypeTest, FailedLookupsLeaveTheOutputs) {
    types.Load(nullptr, 0);
    struct Case {
        const char* root;
        unsigned char cycle;
    };
    // In turn: no root, a cycle above 2, wrong case, a root that isn't built in, and one longer
    // than the table accepts.
    const Case cases[] = {{nullptr, 0}, {"VIX", 3}, {"vix", 0}, {"SPX", 0}, {"ABCDEFGHIJKLMNOPQ", 0}};
    for (const Case& c : cases) {
        bool am = false, european = false;
        EXPECT_FALSE(types.GetExpiryType(c.root, c.cycle, am, european)) << (c.root ? c.root : "null");
        EXPECT_FALSE(am);
        EXPECT_FALSE(european);
    }
}

TEST(ExpiryTypeHash, Djb2) {
    CBaseOptionExpiryType::str_fast_hash_compare hash;
    EXPECT_EQ(hash(""), 5381u);
    EXPECT_EQ(hash("a"), 5381u * 33 + 'a');
    // The sum exceeds 32 bits (5381 * 33^4 alone is about 6.4 billion), so the hash has to be
    // wider than that to match.
    EXPECT_EQ(hash("VIXS"), ((((5381ull * 33 + 'V') * 33 + 'I') * 33 + 'X') * 33 + 'S'));
}

// Records are read as a plain array, so the layout must have no padding: 6 bytes of root, three
// single characters and 9 bytes of closing time make 18.
TEST(OptionExpiryTypeRecord, Layout) {
    EXPECT_EQ(sizeof(OptionExpiryType), 18u);
    EXPECT_EQ(offsetof(OptionExpiryType, amSettled), 7u);
    EXPECT_EQ(offsetof(OptionExpiryType, european), 8u);
}
