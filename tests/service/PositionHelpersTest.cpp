/*
 * Checks the helpers that order, time and price option positions, the key order they sort by, and
 * the runner that does two jobs on two threads. Tests built on the fixture swap the pricing export
 * for a recorder that returns a value computed from its inputs, so an expected result shows which
 * price and time reached the model. The recorder writes to one global list, which the fixture
 * clears before a test and the table tests clear again for each case. The remaining tests need no
 * library and exercise the comparison object or real threads directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "service/calc/Calculations.h"
#include "service/calc/ChartThreads.h"
#include "service/protocol/KeyOrder.h"
#include "tests/service/RiskFakes.h"
#include "tests/service/RiskTestSupport.h"

using risktest::call;
using risktest::decoded;
using risktest::put;
using VO::v3::PositionVO;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What the fake exports saw; the helpers run on the test's thread.
struct TheoCall {
    int model;
    bool european;
    int nonStandard;
    char right;
    // v is the volatility as a fraction, so 20 percent arrives as 0.2, and T is in years.
    double S, X, T, r, b, v;
    std::vector<double> amounts, times;
};
// Outlives a single test, so whoever reads an index from it has to clear it before the call under
// test.
std::vector<TheoCall> g_theoCalls;

// Values S, plus 1000 T so that a test can tell which time was used.
double recordTheo(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                  const double& T, const double& r, const double& b, const double& v,
                  const std::vector<double>& amounts, const std::vector<double>& times) {
    // The braces fill the fields by position, so this list has to follow the declaration order of
    // TheoCall. The dividend vectors are copied, which keeps them readable after the caller's own
    // are gone.
    g_theoCalls.push_back({model, european, nonStandard, right, S, X, T, r, b, v, amounts, times});
    return S + 1000.0 * T;
}

// The scope member is constructed before SetUp runs and destroyed after the test body, so the
// bindings made in SetUp fall within its lifetime.
class PositionHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        g_theoCalls.clear();
        riskfakes::bindFresh();
        // Comes after bindFresh so that nothing bound there can take the recorder's place.
        FakeCalcDll::CalcTheoPrice(recordTheo);
    }
    FakeCalcDllScope m_scope;
};

// Works on its own copy, so the position handed in keeps its base price.
PositionVO withBase(PositionVO p, float base) {
    p.m_basePrice = base;
    return p;
}

}  // namespace

// Tries every triple of the nine values against the four laws std::sort and the ordered containers
// rely on: nothing precedes itself, no two precede each other, and both order and equivalence
// carry over. The plain < fails the last one: NaN is then equivalent to both 1 and 3, yet 1 < 3.
TEST(KeyLess, IsAStrictWeakOrderWithEveryNaNEqualAndLast) {
    const std::vector<double> values = {kNaN, 3.0, -kInf, -0.0, 0.0, kNaN, 1.0, kInf, -kNaN};
    const KeyLess less;
    // Equivalence as the standard library sees it: neither value goes before the other.
    auto equivalent = [&](double a, double b) { return !less(a, b) && !less(b, a); };
    for (double a : values) {
        EXPECT_FALSE(less(a, a)) << a;
        for (double b : values) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a)) << a << " " << b;
            }
            for (double c : values) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a << " " << b << " " << c;
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
    // The laws above would hold just as well with NaN first, so its place after infinity needs a
    // check of its own.
    EXPECT_TRUE(less(kInf, kNaN));
    EXPECT_TRUE(equivalent(kNaN, -kNaN));
    EXPECT_TRUE(less(1.0f, std::numeric_limits<float>::quiet_NaN()));
}

// Two positions share each key, so the strike has to settle the order within a key. Ids 5 and 4
// have the key 1e12 with strikes 120 and NaN, 3 and 1 have 3e12 with 100 and 110, and 6 and 2 have
// the NaN key with 80 and 90, which gives 543162.
TEST_F(PositionHelpers, SortOrdersPutNaNKeysAndStrikesLast) {
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    std::vector<PositionVO> list = {decoded(call(1, 110, 3e12, 0.1)), decoded(call(2, 90, kNaN, 0.1)),
                                    decoded(call(3, 100, 3e12, 0.1)), decoded(call(4, nanF, 1e12, 0.1)),
                                    decoded(call(5, 120, 1e12, 0.1)), decoded(call(6, 80, kNaN, 0.1))};
    // The ids are single digits, so the joined text shows the order without separators.
    auto ids = [](const std::vector<PositionVO>& l) {
        std::string s;
        for (const auto& p : l) s += std::to_string(p.m_id);
        return s;
    };
    std::vector<PositionVO> byKeyAndStrike = list;
    std::sort(byKeyAndStrike.begin(), byKeyAndStrike.end(), Calculations::sortPositions);
    EXPECT_EQ(ids(byKeyAndStrike), "543162");

    // This order looks at the key alone, so the two positions of a key are ties. Only a stable
    // sort promises to leave them as they came: 4 before 5, 1 before 3, 2 before 6.
    std::vector<PositionVO> byKey = list;
    std::stable_sort(byKey.begin(), byKey.end(), Calculations::sortPositionsByExpiry);
    EXPECT_EQ(ids(byKey), "451326");
}

// The smallest time wins here, whereas the two-dimensional chart's preparation gives a key its
// largest time; the two are not interchangeable. Positions of a key need not be neighbours, as the
// case with keys apart shows.
TEST_F(PositionHelpers, AdjustExpirationTimeGivesEachKeyItsSmallestTime) {
    const struct {
        const char* name;
        // Each pair is a key and a time to expiry; the expected times stand in the same order as
        // the pairs.
        std::vector<std::pair<double, double>> keysAndTimes;
        std::vector<double> expected;
    } cases[] = {
        {"0.10 then 0.12", {{1e12, 0.10}, {1e12, 0.12}}, {0.10, 0.10}},
        {"0.12 then 0.10", {{1e12, 0.12}, {1e12, 0.10}}, {0.10, 0.10}},
        {"keys apart", {{1e12, 0.3}, {2e12, 0.5}, {1e12, 0.2}, {2e12, 0.4}}, {0.2, 0.4, 0.2, 0.4}},
        {"a negative time wins", {{1e12, 0.1}, {1e12, -0.01}}, {-0.01, -0.01}},
        {"NaN keys are one key", {{kNaN, 0.3}, {1e12, 0.7}, {kNaN, 0.2}}, {0.2, 0.7, 0.2}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        // Each id is the position's index in the list, which lets the id check below reveal any
        // reordering.
        std::vector<PositionVO> list;
        for (std::size_t i = 0; i < c.keysAndTimes.size(); ++i)
            list.push_back(decoded(call(static_cast<std::int64_t>(i), 100, c.keysAndTimes[i].first,
                                        c.keysAndTimes[i].second)));
        Calculations::adjustExpirationTime(list);
        ASSERT_EQ(list.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Compared exactly, since the adjusted time is one of the input times and not a
            // computed value.
            EXPECT_EQ(list[i].m_timeToExpiry, c.expected[i]) << c.name << " #" << i;
            EXPECT_EQ(list[i].m_id, static_cast<std::int64_t>(i)) << c.name << ": the order stays";
        }
    }
}

// With the recorder in place the new base is S + 1000 T: 101 at half a year gives 601. A dividend
// counts up to and including T, so 0.5 is passed on and 0.75 is not, and an amount of 0 is
// dropped. A symbol that begins with ^ is priced at the position's own underlying price instead of
// the 101 passed in.
TEST_F(PositionHelpers, RecalBaseTheoPricesEachPositionAtTheModel) {
    auto withDividend = [](risktest::PositionBytes p, float amount, double time) {
        p.dividendAmount = amount;
        p.dividendTime = time;
        return p;
    };
    auto own = [](risktest::PositionBytes p, float underlying) {
        p.underlyingPrice = underlying;
        return p;
    };
    const struct {
        const char* name;
        const char* symbol;
        risktest::PositionBytes position;
        double S;
        std::size_t dividends;
    } cases[] = {
        {"dividend inside T", "IBM", withDividend(call(1, 100, 1e12, 0.5), 1.5f, 0.25), 101.0, 1},
        {"dividend at T", "IBM", withDividend(call(1, 100, 1e12, 0.5), 1.5f, 0.5), 101.0, 1},
        {"dividend after T", "IBM", withDividend(call(1, 100, 1e12, 0.5), 1.5f, 0.75), 101.0, 0},
        {"dividend of 0", "IBM", withDividend(call(1, 100, 1e12, 0.5), 0.0f, 0.25), 101.0, 0},
        {"index: own price", "^SPX", own(put(1, 100, 1e12, 0.5), 4010.0f), 4010.0, 0},
        {"negative T passed unchanged", "IBM", call(1, 100, 1e12, -0.25), 101.0, 0},
    };
    for (const auto& c : cases) {
        // Leaves exactly one call per case, so index 0 below belongs to this position.
        g_theoCalls.clear();
        std::vector<PositionVO> list = {decoded(c.position)};
        Calculations::recalBaseTheoForPositions(list, c.symbol, 101.0, 7.0, 8.0);
        ASSERT_EQ(g_theoCalls.size(), 1u) << c.name;
        const TheoCall& t = g_theoCalls[0];
        EXPECT_EQ(t.S, c.S) << c.name;
        EXPECT_EQ(t.T, c.position.timeToExpiry) << c.name;
        EXPECT_EQ(t.european, c.symbol[0] == '^') << c.name;
        EXPECT_EQ(t.right, c.position.isPut ? 'p' : 'c') << c.name;
        EXPECT_EQ(t.v, 20.0f / 100.0) << c.name;
        // The literal is a float because the rate is a float widened to double, which differs from
        // the double 0.05. The 7.0 and 8.0 passed above must not show up as r or b.
        EXPECT_EQ(t.r, 0.05f) << c.name;
        EXPECT_EQ(t.b, 0.03f) << c.name;
        EXPECT_EQ(t.model, 2) << c.name;
        ASSERT_EQ(t.amounts.size(), c.dividends) << c.name;
        ASSERT_EQ(t.times.size(), c.dividends) << c.name;
        if (c.dividends) {
            EXPECT_EQ(t.amounts[0], 1.5);
            EXPECT_EQ(t.times[0], c.position.dividendTime);
        }
        // The model's double is narrowed on its way into the position, so the expectation is
        // narrowed too.
        EXPECT_EQ(list[0].m_basePrice, static_cast<float>(c.S + 1000.0 * c.position.timeToExpiry)) << c.name;
    }
}

TEST_F(PositionHelpers, GetPositionValueExTable) {
    const double now = 1.7e12;
    // A time of 0 and a negative time both count as expired, so the put below has -0.1.
    PositionVO expiredCall = withBase(decoded(call(1, 100, 1e12, 0.0)), 2.0f);
    PositionVO expiredPut = withBase(decoded(put(2, 100, 1e12, -0.1)), 3.0f);
    PositionVO noQuantity = withBase(decoded(call(3, 100, 1e12, 0.0, 0.0f)), 2.0f);
    PositionVO live = withBase(decoded(call(4, 100, 1e12, 0.5, 2.0f)), 5.0f);
    PositionVO indexLive = withBase(decoded(call(5, 4000, 1e12, 0.5)), 50.0f);
    indexLive.m_underlyingPrice = 4010.0f;
    // Copies of the live index position with no usable time of their own. The index adjustment
    // divides by that time, so for 0 or less it is left out and the price is used as it is.
    PositionVO indexNoOwnTime = indexLive;
    indexNoOwnTime.m_timeToExpiry = 0.0;
    PositionVO indexNegativeOwnTime = indexLive;
    indexNegativeOwnTime.m_timeToExpiry = -0.2;
    // Years to expiry by position id, given out for dates other than the current one. Id 9 is
    // absent on purpose: its own half year no longer counts on a later date and it is treated as
    // expired.
    riskfakes::record().libraryYears = {{4, 0.25}, {5, 0.25}};

    const struct {
        const char* name;
        const char* symbol;
        std::vector<PositionVO> list;
        // The centre decides about exercise and the price is what the position is valued at. The
        // date plus the days, compared with now, decides whose time to expiry is used.
        double centre, price, date;
        int days;
        double ratio, expected;
    } cases[] = {
        {"empty list", "IBM", {}, 105, 110, now, 3, 1.0, 0.0},
        {"quantity 0, expired", "IBM", {noQuantity}, 105, 110, now, 0, 1.0, 0.0},
        {"expired call, centre 105", "IBM", {expiredCall}, 105, 110, now, 0, 1.0, -200.0 + (110.0 - 100.0) * 100.0},
        {"expired call, centre 95", "IBM", {expiredCall}, 95, 110, now, 0, 1.0, -200.0},
        {"expired call, centre 95, low price", "IBM", {expiredCall}, 95, 50, now, 0, 1.0, -200.0},
        {"expired put, centre 95", "IBM", {expiredPut}, 95, 90, now, 0, 1.0, -300.0 + (90.0 - 100.0) * -100.0},
        {"expired at the money at the centre: not exercised", "IBM", {expiredCall, expiredPut}, 100, 120, now, 0, 1.0,
         -500.0},
        // At the current date the own time (0.5) holds, at any other the library's (0.25).
        {"live, current date", "IBM", {live}, 100, 101, now, 0, 1.0, 2.0 * (101.0 + 500.0 - 5.0) * 100.0},
        {"live, a day later", "IBM", {live}, 100, 101, now, 1, 1.0, 2.0 * (101.0 + 250.0 - 5.0) * 100.0},
        {"unknown to the library: expired later", "IBM", {withBase(decoded(call(9, 100, 1e12, 0.5)), 1.0f)}, 90, 101,
         now, 2, 1.0, -100.0},
        // base = 4000 / (4000 / 3990) = 3990; S = 4100 + (4010 - 3990) x 0.25 / 0.5 = 4110.
        {"index, a day later", "^SPX", {indexLive}, 4000, 4100, now, 1, 4000.0 / 3990.0,
         (4100.0 + (4010.0 - 4000.0 / (4000.0 / 3990.0)) * 0.25 / 0.5 + 250.0 - 50.0) * 100.0},
        {"index, own time 0: priced at the price", "^SPX", {indexNoOwnTime}, 4000, 4100, now, 1, 4000.0 / 3990.0,
         (4100.0 + 250.0 - 50.0) * 100.0},
        {"index, own time negative: priced at the price", "^SPX", {indexNegativeOwnTime}, 4000, 4100, now, 1,
         4000.0 / 3990.0, (4100.0 + 250.0 - 50.0) * 100.0},
    };
    for (const auto& c : cases) {
        // Both records are emptied so that the checks after the call see this case alone.
        g_theoCalls.clear();
        riskfakes::record().yearsSeconds.clear();
        const double value =
            Calculations::getPositionValueEx(c.symbol, c.centre, c.price, c.date, now, c.list, c.days, 1.0, c.ratio);
        EXPECT_DOUBLE_EQ(value, c.expected) << c.name;
        // Dates are in milliseconds but the library is asked in seconds: one day after 1.7e12 is
        // 1700086400.
        for (double s : riskfakes::record().yearsSeconds) EXPECT_EQ(s, (c.date + c.days * 86400000.0) / 1000.0) << c.name;
        // The library is asked once per position on a later date, and not at all on the current
        // date or for an empty list.
        EXPECT_EQ(riskfakes::record().yearsSeconds.size(), c.days == 0 || c.list.empty() ? 0u : c.list.size()) << c.name;
        for (const auto& t : g_theoCalls) EXPECT_EQ(t.european, c.symbol[0] == '^') << c.name;
    }
}

// The dividend limit is inclusive, as in the base price helper: with T = 0.5 a dividend at 0.5 is
// passed and one at 0.6 is not.
TEST_F(PositionHelpers, GetPositionValueExPassesDividendsWithinTAndScalesTheVolatility) {
    PositionVO p = decoded(call(4, 100, 1e12, 0.5));
    p.m_dividendAmount = 0.75f;
    const struct {
        double dividendTime;
        std::size_t entries;
    } cases[] = {{0.3, 1}, {0.5, 1}, {0.6, 0}};
    for (const auto& c : cases) {
        p.m_dividendTime = c.dividendTime;
        g_theoCalls.clear();
        // Zero days and equal dates keep the position's own T of 0.5, the limit the dividend times
        // are chosen around.
        Calculations::getPositionValueEx("IBM", 100, 100, 1.7e12, 1.7e12, {p}, 0, 0.9f, 1.0);
        ASSERT_EQ(g_theoCalls.size(), 1u);
        EXPECT_EQ(g_theoCalls[0].amounts.size(), c.entries) << c.dividendTime;
        if (c.entries) {
            EXPECT_EQ(g_theoCalls[0].times[0], c.dividendTime);
        }
        // The factor is a float widened to double, so the result is near 0.18 but not equal to the
        // literal; the same widening is spelled out here to allow an exact comparison.
        EXPECT_EQ(g_theoCalls[0].v, 20.0f * static_cast<double>(0.9f) / 100.0);
    }
}

// Which text appears tells how far the call came. An empty list returns 0 without touching the
// library, a later date fails on the time to expiry before any pricing, and the current date skips
// that lookup and fails on the price.
TEST_F(PositionHelpers, GetPositionValueExCarriesTheLoaderTextsWhenUnbound) {
    FakeCalcDll::Unbind();
    const std::vector<PositionVO> list = {decoded(call(4, 100, 1e12, 0.5))};
    EXPECT_EQ(Calculations::getPositionValueEx("IBM", 100, 100, 1.7e12, 1.7e12, {}, 1, 1.0, 1.0), 0.0);
    try {
        Calculations::getPositionValueEx("IBM", 100, 100, 1.7e12, 1.7e12, list, 1, 1.0, 1.0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "m_pfGetWeightedTimeToExpiration is null");
    }
    try {
        Calculations::getPositionValueEx("IBM", 100, 100, 1.7e12, 1.7e12, list, 0, 1.0, 1.0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "m_pfCalcTheoPrice is null");
    }
}

// Run one after the other, the first job would wait out its deadline with started at 1 and only
// the second would see 2, so sawBoth would end at 1.
TEST(ChartThreads, BothJobsRunAtOnce) {
    // Each job waits (boundedly) for the other to have started.
    std::atomic<int> started{0}, sawBoth{0};
    auto job = [&] {
        ++started;
        // The deadline turns a runner that never overlaps the jobs into a failed check instead of
        // a hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        // Read again because the loop also ends when the time is up.
        if (started.load() == 2) ++sawBoth;
    };
    risk::runOnTwoThreads(job, job);
    EXPECT_EQ(sawBoth.load(), 2);
}

// The jobs refer to locals of the caller, so an exception that left while the first thread still
// ran would leave that thread with dangling references. The first job is held back until the
// second start has been tried, which makes sure it is still running when the failure happens.
TEST(ChartThreads, SecondThreadFailingToStartJoinsTheFirstBeforeTheFailureLeaves) {
    std::atomic<bool> secondTried{false}, firstEnded{false};
    int starts = 0;
    // Start 1 gets a real thread and start 2 throws; the counter is touched only by the thread
    // that does the starting.
    const risk::ThreadStarter failSecond = [&](const std::function<void()>& job) {
        if (++starts == 2) {
            secondTried = true;
            throw boost::thread_resource_error();
        }
        return risk::startThread(job);
    };
    auto first = [&] {
        while (!secondTried.load()) std::this_thread::yield();
        // Long enough that a failure leaving without the join would be seen before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set last, so that true means the job had finished by the time the exception was caught.
        firstEnded = true;
    };
    bool secondRan = false;
    EXPECT_THROW(risk::runOnTwoThreads(first, [&] { secondRan = true; }, failSecond), boost::thread_resource_error);
    EXPECT_TRUE(firstEnded.load());
    EXPECT_FALSE(secondRan);
}

TEST(ChartThreads, FirstThreadFailingToStartStartsNoOther) {
    int starts = 0;
    // The return type has to be written out: a body that only throws would be deduced as void,
    // which does not fit a starter that returns a thread.
    const risk::ThreadStarter failAll = [&](const std::function<void()>&) -> boost::thread {
        ++starts;
        throw boost::thread_resource_error();
    };
    EXPECT_THROW(risk::runOnTwoThreads([] {}, [] {}, failAll), boost::thread_resource_error);
    // One attempt: the second job is not tried once the first has failed.
    EXPECT_EQ(starts, 1);
}
