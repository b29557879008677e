// Entity management: roots to underlying symbols, yield-curve loading, underlying and option
// records from identifiers, and the clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/EntitiesManagement.h"
#include "marketdata/YieldCurve.h"

namespace {

std::string rootToSymbol(const char* root) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    OptionRootToUnderlying(root, 5, out, 15);
    EXPECT_EQ(out[15], 'x') << "wrote past its capacity";
    out[15] = '\0';
    return out;
}

MqnYieldCurveData point(int year, int month, int day, double interest, double stock) {
    MqnYieldCurveData p{};
    p.interestRate = interest;
    p.stockRate = stock;
    p.date = MqnSimpleDate{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
    return p;
}

}  // namespace

TEST(EntitiesRoots, RootToUnderlyingTable) {
    g_root2SymbolMapping.ClearMap();
    addRoot2SymbolMap("IBM", "IBMX");
    addRoot2SymbolMap("NEW", "ABC9");  // a mapped root wins over the digit rule
    struct Row {
        const char* root;
        const char* symbol;
    };
    const std::vector<Row> rows = {
        {"ABC", "ABC"},     {"ABC7", "ABC"},      {"AB1C", "AB"},      {"SPXW", "^SPX"},   {"SPXQ", "^SPX"},
        {"SPYJ", "SPY"},    {"VIX", "^VIX"},      {"RUT", "^RUT"},     {"SPXPM", "^SPXPM"}, {"1ABC", ""},
        {"IBMX", "IBM"},    {"ABC9", "NEW"},      {"BRK.B", "BRKB"},   {"XSP", "^XSP"},    {"vix", "vix"},
    };
    for (const auto& row : rows) EXPECT_EQ(rootToSymbol(row.root), row.symbol) << row.root;

    // The mapping is replaced, and a mapped symbol is cut to the capacity.
    addRoot2SymbolMap("IBM2", "IBMX");
    EXPECT_EQ(rootToSymbol("IBMX"), "IBM2");
    addRoot2SymbolMap("ABCDEFGHIJKLMNOPQRST", "LONG");
    EXPECT_EQ(rootToSymbol("LONG"), "ABCDEFGHIJKLMNO");
    g_root2SymbolMapping.ClearMap();
}

TEST(EntitiesRoots, FiveCharacterRootWithoutTerminatorIsReadWithinItsField) {
    g_root2SymbolMapping.ClearMap();
    const char field[8] = {'A', 'B', 'C', 'D', 'E', 'Z', 'Z', 'Z'};  // the identifier's 5 bytes, then more
    char out[16];
    OptionRootToUnderlying(field, 5, out, 15);
    EXPECT_STREQ(out, "ABCDE");
    // Nothing for missing arguments; the buffer stays as it was.
    std::memset(out, 'x', sizeof out);
    OptionRootToUnderlying(nullptr, 5, out, 15);
    OptionRootToUnderlying(field, 0, out, 15);
    OptionRootToUnderlying(field, 5, out, 0);
    EXPECT_EQ(out[0], 'x');
}

TEST(EntitiesYieldCurve, LoadsLikeItsStepsAndIgnoresEmptyLoads) {
    // The step-by-step load the one-step replacement must equal.
    CYieldCurve* const keep = CYieldCurve::s_pSingleton;
    CYieldCurve reference;
    CYieldCurve::s_pSingleton = keep;
    const std::vector<MqnYieldCurveData> global = {point(2027, 1, 15, 0.02, 0.001), point(2027, 4, 15, 0.05, 0.002),
                                                   point(2026, 12, 1, 0.9, 0.9),  // before the first month
                                                   point(2037, 6, 1, 0.9, 0.9)};  // past month 119
    const std::vector<MqnYieldCurveData> ibm = {point(2027, 3, 1, 0.03, 0.01), point(2027, 6, 1, 0.04, 0.02)};

    g_yieldCurve.RegisterStock("IBM");
    g_yieldCurve.SetInterestRateForMonth("IBM", Date(2027, 9, 1), 0.7);  // replaced by the load
    SetYieldCurve(nullptr, global.data(), static_cast<int>(global.size()));
    SetYieldCurve("IBM", ibm.data(), static_cast<int>(ibm.size()));

    reference.RegisterStock(nullptr);
    reference.SetFirstMonth(nullptr, Date(2027, 1, 15));
    for (const auto& p : global) {
        const Date d(p.date.year, p.date.month, p.date.day);
        reference.SetInterestRateForMonth(nullptr, d, p.interestRate);
        reference.SetStockRateForMonth(nullptr, d, p.stockRate);
    }
    reference.InterpolateMissingMonths();
    reference.RegisterStock("IBM");
    reference.SetFirstMonth("IBM", Date(2027, 3, 1));
    for (const auto& p : ibm) {
        const Date d(p.date.year, p.date.month, p.date.day);
        reference.SetInterestRateForMonth("IBM", d, p.interestRate);
        reference.SetStockRateForMonth("IBM", d, p.stockRate);
    }

    EXPECT_EQ(g_yieldCurve.GetFirstMonth(), Date(2027, 1, 15));
    EXPECT_NEAR(g_yieldCurve.GetInterestRateForMonth(Date(2027, 2, 1)), 0.03, 1e-12);  // interpolated
    for (int month = 0; month < 130; ++month) {
        const Date d(2026 + (month + 11) / 12, (month + 11) % 12 + 1, 20);
        for (const char* symbol : {static_cast<const char*>(nullptr), "IBM", "MSFT"}) {
            EXPECT_EQ(g_yieldCurve.GetInterestRateForMonth(symbol, d), reference.GetInterestRateForMonth(symbol, d))
                << month;
            EXPECT_EQ(g_yieldCurve.GetStockRateForMonth(symbol, d), reference.GetStockRateForMonth(symbol, d))
                << month;
        }
    }

    SetYieldCurve("IBM", ibm.data(), 0);
    SetYieldCurve("IBM", nullptr, 3);
    EXPECT_EQ(g_yieldCurve.GetInterestRateForMonth("IBM", Date(2027, 7, 1)), 0.04);
}

TEST(EntitiesYieldCurve, ReadersNeverSeeAHalfWrittenCurve) {
    // Two complete curves loaded in turn; a reader must only ever see one or the other.
    std::vector<MqnYieldCurveData> low, high;
    for (int m = 0; m < 24; ++m) {
        low.push_back(point(2027 + m / 12, m % 12 + 1, 1, 0.01, 0.001));
        high.push_back(point(2027 + m / 12, m % 12 + 1, 1, 0.02, 0.002));
    }
    SetYieldCurve("QQQ", low.data(), 24);
    SetYieldCurve(nullptr, low.data(), 24);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (const char* symbol : {static_cast<const char*>(nullptr), "QQQ"}) {
                const double rate = g_yieldCurve.GetInterestRateForMonth(symbol, Date(2028, 6, 15));
                if (rate != 0.01 && rate != 0.02)
                    ++torn;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const auto& curve = i % 2 ? low : high;
        SetYieldCurve("QQQ", curve.data(), 24);
        SetYieldCurve(nullptr, curve.data(), 24);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
