/*
 * Tests the curve of monthly interest and stock rates: 120 global months counted from a first
 * month, plus dated entries for registered symbols. A lookup by symbol uses that symbol's entries
 * once it is registered and otherwise falls back to the global months. The tests write through the
 * setters and read back through the getters, covering dates outside the range, filled gaps and
 * concurrent use. The first month turns a date into an index, so it is set before any rate is
 * stored.
 */
#include <gtest/gtest.h>

#include "tests/common/ScopedTimeZone.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CalcsLibrary/marketdata/YieldCurve.h"

// Gives each test a new curve starting on 17 December 2026. A start in mid-month lets the tests
// tell dates before and after the 17th apart, and a start in December makes the second month cross
// into a new year.
class YieldCurveTest : public ::testing::Test {
protected:
    void SetUp() override {
        curve = std::make_unique<CYieldCurve>();
        // Replaces the current date that the constructor took, so results do not depend on the day
        // the tests run.
        curve->SetFirstMonth(Date(2026, 12, 17));
    }
    // Declared before the curve, so the zone is in force when the curve is built and is restored
    // only after the curve is gone.
    ScopedTimeZone zone{"America/New_York"};
    std::unique_ptr<CYieldCurve> curve;
};

TEST(YieldCurveConstruction, FirstMonthIsTodaysLocalDateAndSingletonFollows) {
    ScopedTimeZone zone("Pacific/Kiritimati");  // UTC+14: the local date often differs from UTC's
    // Constructing a curve makes it the singleton and destroying it hands the role back, so the
    // previous one is remembered for the check after the inner block.
    CYieldCurve* before = CYieldCurve::s_pSingleton;
    {
        const std::time_t now = std::time(nullptr);
        CYieldCurve curve;
        std::tm local{};
        ASSERT_TRUE(localtime_r(&now, &local));
        // The C library counts years from 1900 and months from 0, hence the two corrections.
        const Date today(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        EXPECT_EQ(curve.GetFirstMonth(), today);
        EXPECT_EQ(CYieldCurve::s_pSingleton, &curve);
        EXPECT_EQ(curve.GetInterestRateForMonth(today), 0.0);
        EXPECT_EQ(curve.GetStockRateForMonth(today), 0.0);
    }
    EXPECT_EQ(CYieldCurve::s_pSingleton, before);
    EXPECT_EQ(before, &g_yieldCurve);
}

TEST_F(YieldCurveTest, MonthIndexAgainstTheFirstMonth) {
    struct Case {
        Date d;
        int index;
    };
    // The day counts only within the first month: 16 December 2026 gives -1, yet 5 January 2027
    // gives 1 although 5 is before 17. November 2036 is 10 * 12 - 1 = 119, the last stored month,
    // and December 2036 comes back as 120, not clamped.
    const Case cases[] = {
        {Date(2026, 12, 1), -1}, {Date(2026, 12, 16), -1}, {Date(2026, 11, 30), -1}, {Date(2025, 12, 31), -1},
        {Date(2026, 12, 17), 0}, {Date(2026, 12, 31), 0},  {Date(2027, 1, 5), 1},    {Date(2036, 11, 1), 119},
        {Date(2036, 12, 1), 120},
    };
    for (const Case& c : cases)
        EXPECT_EQ(curve->GetMonthIndex(c.d), c.index) << c.d.Key();
}

TEST_F(YieldCurveTest, GlobalGettersClampAndSettersIgnoreOutOfRange) {
    for (int i = 0; i < CYieldCurve::kMonths; ++i) {
        // With i = 0 this is 11 / 12 = 0 years on and month 12; with i = 1 it is January 2027, and
        // with i = 119 November 2036. Day 20 keeps the first date from falling before the 17th,
        // where the setter would ignore it.
        const Date d(2026 + (11 + i) / 12, (11 + i) % 12 + 1, 20);
        curve->SetInterestRateForMonth(d, 0.01 + i * 0.001);
        curve->SetStockRateForMonth(d, 0.002 * (i + 1));
    }
    // Had the setters clamped like the getters, 0.7 would land in the first or last month and show
    // up in the table below.
    curve->SetInterestRateForMonth(Date(2026, 12, 1), 0.7);   // index -1
    curve->SetInterestRateForMonth(Date(2036, 12, 1), 0.7);   // index 120
    curve->SetStockRateForMonth(Date(2040, 1, 1), 0.7);
    struct Case {
        Date d;
        double interest, stock;
    };
    // Dates before the start read month 0 and dates past the end read month 119, with interest
    // 0.01 + 0.119 = 0.129 and stock 0.002 * 120 = 0.24.
    const Case cases[] = {
        {Date(2026, 12, 1), 0.01, 0.002},
        {Date(2026, 12, 31), 0.01, 0.002},
        {Date(2027, 1, 5), 0.011, 0.004},
        {Date(2036, 11, 30), 0.01 + 119 * 0.001, 0.24},
        {Date(2036, 12, 1), 0.01 + 119 * 0.001, 0.24},
        {Date(2050, 1, 1), 0.01 + 119 * 0.001, 0.24},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(curve->GetInterestRateForMonth(c.d), c.interest) << c.d.Key();
        EXPECT_DOUBLE_EQ(curve->GetStockRateForMonth(c.d), c.stock) << c.d.Key();
        // A NULL or unknown symbol reads the global curve.
        EXPECT_DOUBLE_EQ(curve->GetInterestRateForMonth(nullptr, c.d), c.interest);
        EXPECT_DOUBLE_EQ(curve->GetStockRateForMonth("NEVER", c.d), c.stock);
    }
    // Moving the first month re-labels the stored months.
    curve->SetFirstMonth(nullptr, Date(2027, 1, 1));
    // January 2027 was month 1 with 0.011. It is month 0 now and reads the 0.01 stored there, so
    // the rates keep their positions and only the dates move.
    EXPECT_DOUBLE_EQ(curve->GetInterestRateForMonth(Date(2027, 1, 15)), 0.01);
}

TEST_F(YieldCurveTest, SymbolEntriesByDate) {
    curve->RegisterStock("IBM");
    curve->SetInterestRateForMonth("IBM", Date(2027, 3, 1), 0.03);
    curve->SetInterestRateForMonth("IBM", Date(2027, 6, 1), 0.06);
    curve->SetStockRateForMonth("IBM", Date(2027, 3, 1), 0.003);
    curve->SetStockRateForMonth("IBM", Date(2027, 6, 1), 0.006);
    curve->SetInterestRateForMonth(Date(2027, 4, 1), 0.5);  // global: not read for IBM
    struct Case {
        Date d;
        double interest, stock;
    };
    // The latest entry on or before the date applies, so 31 May still reads March's rate and 1
    // June reads its own. With no earlier entry, the earliest one is used.
    const Case cases[] = {
        {Date(2027, 4, 15), 0.03, 0.003},  // the latest before
        {Date(2027, 1, 15), 0.03, 0.003},  // all after: the earliest
        {Date(2027, 9, 1), 0.06, 0.006},
        {Date(2027, 6, 1), 0.06, 0.006},   // exact
        {Date(2027, 5, 31), 0.03, 0.003},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(curve->GetInterestRateForMonth("IBM", c.d), c.interest) << c.d.Key();
        EXPECT_DOUBLE_EQ(curve->GetStockRateForMonth("IBM", c.d), c.stock) << c.d.Key();
    }
    curve->SetInterestRateForMonth("IBM", Date(2027, 6, 1), 0.07);
    EXPECT_DOUBLE_EQ(curve->GetInterestRateForMonth("IBM", Date(2027, 6, 1)), 0.07);
}

TEST_F(YieldCurveTest, RegisteredSymbolWithoutEntriesReadsZero) {
    curve->SetInterestRateForMonth(Date(2027, 1, 1), 0.04);
    curve->SetStockRateForMonth(Date(2027, 1, 1), 0.01);
    // Registration alone ends the fallback: MSFT reads 0 although the global month holds 0.04,
    // while the unregistered AAPL still reads 0.04.
    curve->RegisterStock("MSFT");
    EXPECT_EQ(curve->GetInterestRateForMonth("MSFT", Date(2027, 1, 1)), 0.0);
    EXPECT_EQ(curve->GetStockRateForMonth("MSFT", Date(2027, 1, 1)), 0.0);
    EXPECT_DOUBLE_EQ(curve->GetInterestRateForMonth("AAPL", Date(2027, 1, 1)), 0.04);

    // Registering again empties the entries; clearing an unknown symbol creates it empty.
    curve->SetInterestRateForMonth("MSFT", Date(2027, 1, 1), 0.02);
    curve->RegisterStock("MSFT");
    EXPECT_EQ(curve->GetInterestRateForMonth("MSFT", Date(2027, 1, 1)), 0.0);
    curve->ClearOutInterestRates("AAPL");
    // AAPL read 0.04 from the global curve a moment ago. Clearing it made it a known symbol
    // without entries, so it now reads 0.
    EXPECT_EQ(curve->GetInterestRateForMonth("AAPL", Date(2027, 1, 1)), 0.0);

    // The NULL symbol zeroes the global curve, both rates.
    curve->RegisterStock(nullptr);
    EXPECT_EQ(curve->GetInterestRateForMonth(Date(2027, 1, 1)), 0.0);
    EXPECT_EQ(curve->GetStockRateForMonth(Date(2027, 1, 1)), 0.0);
}

TEST_F(YieldCurveTest, InterpolationOfMissingMonths) {
    auto month = [](int i) { return Date(2026 + (11 + i) / 12, (11 + i) % 12 + 1, 20); };
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> set;
        std::vector<std::pair<int, double>> expect;
    };
    // Gaps are filled along a straight line: from 0.02 at month 0 to 0.05 at month 3 the step is
    // 0.01, giving 0.03 and 0.04. Months before the first known rate copy it, and months after the
    // last known rate copy that one.
    const Case cases[] = {
        {"two known months", {{0, 0.02}, {3, 0.05}}, {{0, 0.02}, {1, 0.03}, {2, 0.04}, {3, 0.05}, {4, 0.05}, {119, 0.05}}},
        {"only month 5", {{5, 0.03}}, {{0, 0.03}, {4, 0.03}, {5, 0.03}, {6, 0.03}, {119, 0.03}}},
        {"a negative rate is missing", {{1, 0.02}, {2, -0.01}, {3, 0.04}}, {{0, 0.02}, {2, 0.03}, {3, 0.04}}},
        {"a rate below 1e-6 is missing", {{1, 0.02}, {2, 5e-7}, {3, 0.04}}, {{2, 0.03}}},
        {"nothing known", {}, {{0, 0.0}, {119, 0.0}}},
    };
    for (const Case& c : cases) {
        // The curve is shared by all rows, so rates filled in by the previous row must go first or
        // they would count as known.
        curve->ClearOutInterestRates(nullptr);
        for (const auto& s : c.set)
            curve->SetInterestRateForMonth(month(s.first), s.second);
        // A single stock rate among empty months would spread to month 6 if interpolation touched
        // stock rates too.
        curve->SetStockRateForMonth(month(7), 0.01);
        curve->InterpolateMissingMonths();
        for (const auto& e : c.expect)
            EXPECT_NEAR(curve->GetInterestRateForMonth(month(e.first)), e.second, 1e-15) << c.name << " month " << e.first;
        // Stock rates are left as they are.
        EXPECT_EQ(curve->GetStockRateForMonth(month(6)), 0.0) << c.name;
        EXPECT_EQ(curve->GetStockRateForMonth(month(7)), 0.01) << c.name;
    }
}

TEST_F(YieldCurveTest, ReadersAndWriterShareTheCurve) {
    std::atomic<bool> done{false};
    // Readers count bad values here, and the one assertion is made on the main thread after they
    // have finished.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                // A registered symbol, an unknown one falling back to the global curve, and the global curve.
                const double a = curve->GetInterestRateForMonth("IBM", Date(2027, 3, 1));
                const double b = curve->GetStockRateForMonth("NONE", Date(2027, 3, 1));
                const double c = curve->GetInterestRateForMonth(Date(2027, 3, 1));
                // Every rate written below is zero or more, and a read between registering IBM and
                // setting its rate gives 0, so a negative value could only come from a damaged
                // read.
                if (a < 0 || b < 0 || c < 0)
                    ++bad;
                curve->GetMonthIndex(Date(2027, 3, 1));
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Registering in each round empties and refills the IBM entries while the readers look
        // them up, which puts the entry storage under contention as well as the rates.
        curve->RegisterStock("IBM");
        curve->SetInterestRateForMonth("IBM", Date(2027, 3, 1), 0.01 * (i % 5));
        curve->SetStockRateForMonth(Date(2027, 3, 1), 0.001 * (i % 7));
        curve->SetInterestRateForMonth(Date(2027, 3, 1), 0.02);
        curve->SetFirstMonth(Date(2026, 12, 17));
        curve->InterpolateMissingMonths();
    }
    // Has to be set before the joins, since the readers loop until they see it.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}
