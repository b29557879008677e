// Registration through the real library when the caller's callbacks throw or read back: a
// registration that fails leaves nothing of itself, one whose record stays live says so, and a
// reading export called from a callback returns.
#include <future>

#include "tests/library/dll/CalcsDll.h"

namespace {

using namespace dlltest;

// Which callback throws in the current step of a scenario ("" none).
std::string g_throwing;

void ThrowIf(const char* callback) {
    if (g_throwing == callback) throw std::runtime_error(std::string(callback) + " callback failed");
}

// The root is the symbol.
bool RootCallback(const char* root, unsigned rootLength, char* out, unsigned outCapacity) {
    ThrowIf("root to underlying");
    std::memcpy(out, root, std::min<std::size_t>(strnlen(root, rootLength), outCapacity));
    return true;
}

// Runs inside the expiry-type callback (a scenario's reads), then the table answers.
std::function<void()> g_insideExpiryType;

bool ExpiryTypeCallback(const char*, unsigned char, bool&, bool&) {
    ThrowIf("expiry type");
    if (g_insideExpiryType) g_insideExpiryType();
    return false;
}

int ThrowingYieldCurve(const char* symbol, const MqnSimpleDate& date, MqnYieldCurveData* out, int capacity) {
    if (symbol) ThrowIf("yield curve");
    return YieldCurveCallback(symbol, date, out, capacity);
}

int ThrowingDividends(const char* symbol, const MqnSimpleDate& from, const MqnSimpleDate& to, MqnDividendData* out,
                      int capacity) {
    const int count = DividendCallback(symbol, from, to, out, capacity);  // recorded first
    ThrowIf("dividends");
    return count;
}

class Registration : public CalcsDllTest {
protected:
    void Start() {
        rec.globalCurve = FlatCurve(2025, 1, 36, SmallMarket::kRate, 0.0);
        MqnInitSettings settings = ServiceLikeSettings(1, SmallMarket::kToday);
        settings.rootToUnderlying = &RootCallback;
        settings.expiryType = &ExpiryTypeCallback;
        settings.yieldCurve = &ThrowingYieldCurve;
        settings.dividends = &ThrowingDividends;
        Initialize(&settings);
        dll.SetGlobalDate(SmallMarket::kToday.year, SmallMarket::kToday.month, SmallMarket::kToday.day);
    }
    // The ids listed for the underlying (every group), or none when it is unknown.
    bool Listed(const std::string& symbol, std::set<long long>& ids) {
        MqnOptionsByExpiry byExpiry;
        ids.clear();
        if (!dll.GetOptionsIdGroupedByExpiry(symbol.c_str(), byExpiry)) return false;
        for (const auto& group : byExpiry) ids.insert(group.second.begin(), group.second.end());
        return true;
    }
    // Whether the library knows the id: a live record answers with its years to expiry.
    bool Known(long long fid) {
        const double now = static_cast<double>(std::time(nullptr));
        return dll.CalcCalendarTimeToExpiration(fid, now) != 0.0;
    }
    std::size_t DividendCallsFor(const std::string& symbol) {
        std::lock_guard<std::mutex> lock(rec.mutex);
        std::size_t n = 0;
        for (const DividendCall& call : rec.dividendCalls) n += call.symbol == symbol;
        return n;
    }
};

TEST_F(Registration, AThrowingCallbackLeavesNothingOrTheRegistrationStands) {
    StdoutCapture out;
    Start();
    struct Case {
        const char* callback;
        const char* symbol;
        bool knownGroup;  // an option of the same group is registered first
        bool stands;      // the record stays live: the registration succeeds
    };
    const Case cases[] = {
        {"root to underlying", "RTU", false, false},
        {"expiry type", "EXN", false, false},
        {"expiry type", "EXG", true, false},
        {"yield curve", "YLD", false, false},
        {"dividends", "DIV", false, true},
    };
    long long fid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.callback) + " on " + c.symbol);
        const long long earlier = fid++, id = fid++;
        g_throwing.clear();
        if (c.knownGroup) {
            ASSERT_GE(dll.RegisterOption(OptionId(c.symbol, 2025, 3, 21, false, 95), earlier, 0), 0);
        }
        const std::size_t dividendCalls = DividendCallsFor(c.symbol);
        const MQNOptionIdentifier option = OptionId(c.symbol, 2025, 3, 21, false, 100);

        g_throwing = c.callback;
        const int index = dll.RegisterOption(option, id, 0);
        g_throwing.clear();
        EXPECT_TRUE(out.contains("\n[error]" + std::string(c.callback) + " callback failed"));
        std::set<long long> ids;
        const bool underlying = Listed(c.symbol, ids);
        if (!c.stands) {
            EXPECT_EQ(index, -1);
            EXPECT_FALSE(Known(id));
            EXPECT_EQ(ids.count(id), 0u);
            // An underlying the registration would have created is not there either.
            EXPECT_EQ(underlying, c.knownGroup);
        } else {
            EXPECT_GE(index, 0);
            EXPECT_TRUE(Known(id));
            EXPECT_EQ(ids.count(id), 1u);
            EXPECT_EQ(dll.RegisterOption(option, id, 0), index);
            // Its group's load failed: the next registration of the underlying loads it.
            EXPECT_EQ(DividendCallsFor(c.symbol), dividendCalls + 1);
            ASSERT_GE(dll.RegisterOption(OptionId(c.symbol, 2025, 3, 21, true, 100), fid++, 0), 0);
            EXPECT_EQ(DividendCallsFor(c.symbol), dividendCalls + 2);
            continue;
        }
        // Registered again with nothing throwing: a record of its own, no earlier one found.
        const int again = dll.RegisterOption(option, id, 0);
        EXPECT_GE(again, 0);
        EXPECT_TRUE(Known(id));
        ASSERT_TRUE(Listed(c.symbol, ids));
        EXPECT_EQ(ids.count(id), 1u);
        if (c.knownGroup) {
            EXPECT_EQ(ids.count(earlier), 1u);
        }
    }
    EXPECT_FALSE(out.contains("found prev option rec"));
}

TEST_F(Registration, AReadingExportCalledFromTheExpiryTypeCallbackReturns) {
    Start();
    const int first = dll.RegisterOption(OptionId("RD", 2025, 3, 21, false, 100), 1, 0);
    ASSERT_GE(first, 0);
    // Inside the second registration's callback: the underlying, its listed ids, the first
    // option's inputs and times.
    std::set<long long> listed;
    double bid = -1, ask = -1, last = -1, years = 0;
    CalcInputs inputs;
    int inputsIndex = -2;
    g_insideExpiryType = [&] {
        Listed("RD", listed);
        dll.GetUnderlyingData("RD", bid, ask, last);
        years = dll.CalcCalendarTimeToExpiration(1, static_cast<double>(std::time(nullptr)));
        inputsIndex = RequestInputs(dll, first, inputs);
    };
    auto second = std::async(std::launch::async,
                             [&] { return dll.RegisterOption(OptionId("RD", 2025, 3, 21, true, 100), 2, 0); });
    if (second.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The registration waits for ever: this process cannot end its scenario.
        std::fprintf(stderr, "the registration did not return: a reading export waited inside its callback\n");
        std::_Exit(1);
    }
    g_insideExpiryType = nullptr;
    EXPECT_GE(second.get(), 0);
    EXPECT_EQ(listed, std::set<long long>{1});
    EXPECT_EQ(bid, 0.0);
    EXPECT_EQ(ask, 0.0);
    EXPECT_EQ(last, 0.0);
    EXPECT_NE(years, 0.0);
    EXPECT_EQ(inputsIndex, first);
}

}  // namespace
