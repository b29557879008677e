// The skew fit of the two-dimensional risk chart: its spline, the quotes solved for
// volatilities, and the position volatilities read from the curve.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "service/models/RiskChart/Risks.h"
#include "service/models/RiskChart/SkewSpline.h"
#include "tests/common/LogCapture.h"
#include "tests/common/RiskChart2DBuilders.h"
#include "tests/service/FakeClosedFormPricing.h"

using models::RiskChart::Risks;
using models::RiskChart::SkewSpline;

namespace {

// The field c holds second derivatives. The first is 0 and the last copies its neighbour, instead
// of being 0 as in a natural spline. With steps of 10 the middle equation becomes (2 x 20 + 10) x
// c = 6 x (-0.003 + 0.005) = 0.012, so c = 0.00024. A natural end would give 0.0003.
TEST(RiskChart2DSkewSpline, LastNodeKeepsItsSecondDerivative) {
    SkewSpline spline;
    ASSERT_TRUE(spline.addNode(90, 0.30));
    ASSERT_TRUE(spline.addNode(100, 0.25));
    // A repeated x is refused and the first value stays, which the exact 25.0 at strike 100
    // confirms.
    ASSERT_FALSE(spline.addNode(100, 0.5));
    ASSERT_TRUE(spline.addNode(110, 0.22));
    spline.build();
    const auto& n = spline.nodes();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].c, 0.0);
    EXPECT_NEAR(n[1].c, 0.00024, 1e-15);
    EXPECT_NEAR(n[2].c, 0.00024, 1e-15);
    // Midway between nodes the value is the mean less h x h / 16 times the sum of both second
    // derivatives: 0.275 - 6.25 x 0.00024 = 0.2735. At 105 both ends contribute, so 0.235 - 0.003
    // = 0.232.
    EXPECT_NEAR(spline.value(95) * 100, 27.35, 1e-12);
    EXPECT_NEAR(spline.value(105) * 100, 23.20, 1e-12);
    EXPECT_EQ(spline.value(100) * 100, 25.0);
    EXPECT_EQ(spline.value(90), 0.30);
    EXPECT_EQ(spline.value(110), 0.22);
}

TEST(RiskChart2DSkewSpline, NeedsThreeNodes) {
    SkewSpline none;
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        try { none.build(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "There are no key points added.");
            throw;
        },
        std::runtime_error);
    // An empty spline and one that is too short fail with different messages, so both are covered.
    SkewSpline two;
    two.addNode(1, 1);
    two.addNode(2, 1);
    EXPECT_THROW(
        try { two.build(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not enough nodes, should be at least 3");
            throw;
        },
        std::runtime_error);
}

using Quotes = std::array<VO::RiskChart::v3::SkewPoint, 5>;

// Each pair of quotes lies evenly around the given price, so the midpoint handed to the solver is
// that price again.
VO::RiskChart::v3::SkewPoint quote(double strike, double call, double put) {
    VO::RiskChart::v3::SkewPoint q;
    q.m_strike = strike;
    q.m_callQuote1 = call - 0.1;
    q.m_callQuote2 = call + 0.1;
    q.m_putQuote1 = put - 0.2;
    q.m_putQuote2 = put + 0.2;
    return q;
}

// 0.4 years to expiry, model 2, a dividend of 0.75 after 0.1 years.
VO::v3::PositionVO position(float strike, bool put, double key, float vol) {
    return riskchart2d::Position().strike(strike).put(put).key(key).volatility(vol).years(0.4).rates(0.05f, 0.02f)
        .model(2).dividend(0.75f, 0.1);
}

// The solver is replaced by a lookup from strike to volatility, so a test chooses the nodes of the
// curve directly. fit() then overwrites m_volatility in the stock's positions, turning the
// solver's fractions into percent: 0.30 becomes 30.
struct RiskChart2DSkewFit : ::testing::Test {
    FakeCalcDllScope scope;
    fakepricing::Library lib;
    Logging::Capture log;
    std::map<double, double> volAt;  // what the solver answers per strike
    riskchart2d::StockPtr stock = riskchart2d::stock("", 101, 0);

    void SetUp() override {
        lib.iv = [this](const fakepricing::Call& c) {
            const auto it = volAt.find(c.X);
            // A strike missing from the table answers 0, which the fit treats as unsolved.
            return it == volAt.end() ? 0.0 : it->second;
        };
    }
    void fit() { Risks::calcFittedSkewSpline(stock, 0, 0, 0, Risks::Shifts()); }
    std::vector<float> vols() const {
        std::vector<float> v;
        for (const auto& p : stock->m_positions) v.push_back(p.m_volatility);
        return v;
    }
};

// The third quote's strike splits the sides: puts up to and including 100, calls above. Rates,
// time, dividend and the model of the calls come from the first position with the quotes' key,
// while the puts are solved with model 4 although that position has model 2.
TEST_F(RiskChart2DSkewFit, PutsUpToTheMiddleStrikeCallsAboveFromTheReferencePosition) {
    stock->m_skewQuotes[5.0] = Quotes{quote(80, 21, 1), quote(90, 12, 2), quote(100, 5, 4), quote(110, 2, 10),
                                      quote(120, 1, 19)};
    stock->m_positions = {position(95, false, 5.0, 30), position(105, true, 5.0, 30)};
    stock->m_positions[1].m_model = 3;  // not the reference: the first position of the key is
    volAt = {{80, 0.35}, {90, 0.30}, {100, 0.25}, {110, 0.22}, {120, 0.21}};
    fit();
    const auto calls = lib.calls("iv");
    ASSERT_EQ(calls.size(), 5u);
    const char rights[] = {'p', 'p', 'p', 'c', 'c'};
    const int models[] = {4, 4, 4, 2, 2};
    // Put midpoints for the first three strikes, then call midpoints for the last two.
    const double prices[] = {1, 2, 4, 2, 1};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k].right, rights[k]);
        EXPECT_EQ(calls[k].model, models[k]);
        EXPECT_NEAR(calls[k].price, prices[k], 1e-12);
        EXPECT_EQ(calls[k].S, 101);
        EXPECT_EQ(calls[k].T, 0.4);
        EXPECT_EQ(calls[k].r, 0.05f);
        EXPECT_EQ(calls[k].b, 0.02f);
        ASSERT_EQ(calls[k].amounts.size(), 1u);
        EXPECT_EQ(calls[k].amounts[0], 0.75f);
        EXPECT_EQ(calls[k].times[0], 0.1);
    }
    // The line lists the nodes with their solved volatilities as fractions, whereas the position
    // lines show percent.
    EXPECT_TRUE(log.contains("\n[info]calcFittedSkewSpline\n[info]\nT: 5, strikes: (80,0.35),(90,0.3),(100,0.25),"
                             "(110,0.22),(120,0.21),"))
        << log.text();
    EXPECT_TRUE(log.contains("\n95 c => 30 -> ")) << log.text();
}

TEST_F(RiskChart2DSkewFit, SplineInsideFlatEndsOutsideRepeatedStrikesWarned) {
    // Five quotes over three distinct strikes: nodes (90, 0.30), (100, 0.25), (110, 0.22).
    stock->m_skewQuotes[5.0] = Quotes{quote(90, 12, 2), quote(90, 12, 2), quote(100, 5, 4), quote(110, 2, 10),
                                      quote(110, 2, 10)};
    volAt = {{90, 0.30}, {100, 0.25}, {110, 0.22}};
    stock->m_positions = {position(80, true, 5.0, 40),  position(95, true, 5.0, 40),  position(100, false, 5.0, 40),
                          position(105, false, 5.0, 40), position(130, false, 5.0, 40), position(100, false, 6.0, 40)};
    fit();
    const auto v = vols();
    // Strike 80 lies below the first node and 130 above the last. They take the end volatilities,
    // 30 and 22, rather than an extrapolated curve.
    EXPECT_FLOAT_EQ(v[0], 30);
    EXPECT_FLOAT_EQ(v[1], 27.35f);
    EXPECT_EQ(v[2], 25.0f);
    EXPECT_FLOAT_EQ(v[3], 23.20f);
    EXPECT_FLOAT_EQ(v[4], 22);
    EXPECT_EQ(v[5], 40.0f);  // another expiry
    // The first warning must start exactly where the header ends, so nodes are added before the
    // line with the strikes is written.
    EXPECT_EQ(log.text().find("[warn] Trying to add node with the same x: (90,0.3). Skip it.\n"),
              log.text().find("\n[info]calcFittedSkewSpline") + std::string("\n[info]calcFittedSkewSpline").size());
    EXPECT_TRUE(log.contains("[warn] Trying to add node with the same x: (110,0.22). Skip it.\n"));
    EXPECT_TRUE(log.contains("\n100 c => 40 -> 25\n")) << log.text();
}

// A solved volatility of 0 is replaced by 0.02. The two positions lie beyond either end of the
// strikes, so they read the first and last node directly.
TEST_F(RiskChart2DSkewFit, UnfittableQuoteTakesTwoPercent) {
    stock->m_skewQuotes[5.0] = Quotes{quote(90, 12, 2), quote(100, 5, 4), quote(110, 2, 10), quote(120, 1, 19),
                                      quote(130, 0.5, 28)};
    stock->m_positions = {position(70, true, 5.0, 40), position(140, false, 5.0, 40)};
    fit();  // the solver answers 0 for every quote
    EXPECT_FLOAT_EQ(vols()[0], 2);
    EXPECT_FLOAT_EQ(vols()[1], 2);
}

// Repeats leave just the nodes 90 and 100, and three quotes are refused with a warning. Unlike a
// library error in the valuation, this exception leaves the fit, so a caller has to expect it.
TEST_F(RiskChart2DSkewFit, TwoDistinctStrikesThrowAfterTheWarningsAndTheFirstLine) {
    stock->m_skewQuotes[5.0] = Quotes{quote(90, 12, 2), quote(90, 12, 2), quote(100, 5, 4), quote(100, 5, 4),
                                      quote(90, 12, 2)};
    stock->m_positions = {position(95, true, 5.0, 40)};
    try {
        fit();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough nodes, should be at least 3");
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("\n[info]\nT: 5, strikes: "), std::string::npos) << text;
    std::size_t warnings = 0;
    // The search resumes one character after each hit, so the same warning is not counted twice.
    for (std::size_t at = text.find("[warn] Trying"); at != std::string::npos; at = text.find("[warn] Trying", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 3u);
    // The curve is built before any volatility is written, so a failed build leaves the position
    // as it was.
    EXPECT_EQ(vols()[0], 40.0f);
}

// The ends follow the order of the quotes, not the size of the strikes: the first is 90 and the
// last is 0. A position at or below 90 takes 30. Any other is at or above 0 and takes the last
// volatility, 50, so strike 100 does not read its own node.
TEST_F(RiskChart2DSkewFit, FewerThanFiveQuotesEndAtStrikeZero) {
    // Quotes 4 and 5 were not sent: strike 0, quotes 0.
    stock->m_skewQuotes[5.0] = Quotes{quote(90, 12, 2), quote(100, 5, 4), quote(110, 2, 10)};
    stock->m_skewQuotes[5.0][3] = VO::RiskChart::v3::SkewPoint();
    stock->m_skewQuotes[5.0][4] = VO::RiskChart::v3::SkewPoint();
    volAt = {{90, 0.30}, {100, 0.25}, {110, 0.22}, {0, 0.5}};
    stock->m_positions = {position(85, true, 5.0, 40), position(90, true, 5.0, 40), position(100, false, 5.0, 40)};
    fit();
    EXPECT_FLOAT_EQ(vols()[0], 30);
    EXPECT_FLOAT_EQ(vols()[1], 30);
    EXPECT_FLOAT_EQ(vols()[2], 50);
    EXPECT_EQ(lib.calls("iv")[3].right, 'p');  // strike 0 is below the middle
}

// Quotes are solved even when no position has their key. The reference is then all zeros, yet one
// dividend of amount 0 at time 0 is still passed. The position under key 5 has no quotes and keeps
// its 40.
TEST_F(RiskChart2DSkewFit, KeyWithoutPositionsIsSolvedWithAZeroReference) {
    stock->m_skewQuotes[7.0] = Quotes{quote(90, 12, 2), quote(100, 5, 4), quote(110, 2, 10), quote(120, 1, 19),
                                      quote(130, 0.5, 28)};
    stock->m_positions = {position(100, false, 5.0, 40)};
    volAt = {{90, 0.30}, {100, 0.25}, {110, 0.22}, {120, 0.21}, {130, 0.2}};
    fit();
    const auto calls = lib.calls("iv");
    ASSERT_EQ(calls.size(), 5u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.T, 0.0);
        EXPECT_EQ(c.r, 0.0);
        EXPECT_EQ(c.b, 0.0);
        EXPECT_EQ(c.amounts, std::vector<double>{0.0});
        EXPECT_EQ(c.times, std::vector<double>{0.0});
    }
    EXPECT_EQ(calls[4].model, 0);
    EXPECT_EQ(vols()[0], 40.0f);
    EXPECT_TRUE(log.contains("\nT: 7, strikes: ")) << log.text();
}

// Without positions there is nothing to update, so the fit returns before solving or logging,
// although quotes are present.
TEST_F(RiskChart2DSkewFit, StockWithoutPositionsIsLeftAlone) {
    stock->m_skewQuotes[5.0] = Quotes{};
    fit();
    EXPECT_TRUE(lib.calls().empty());
    EXPECT_TRUE(log.entries().empty());
}

// The steps between strikes are -30, 10 and -11.25. The first pivot is 2 x (-30 + 10) = -40, and
// the second is 2 x (10 - 11.25) - 10 x 10 / -40 = 0, so the coefficients are not finite. A
// position that needs the spline must then keep its old volatility and be named in a warning.
TEST_F(RiskChart2DSkewFit, NonFiniteSplineValueKeepsTheVolatility) {
    // Strikes out of order: 100, 70, 80, 68.75 make the second pivot exactly zero.
    stock->m_skewQuotes[5.0] = Quotes{quote(100, 5, 4), quote(70, 30, 1), quote(80, 21, 1.5), quote(68.75, 32, 0.9),
                                      quote(200, 0.1, 99)};
    volAt = {{100, 0.25}, {70, 0.40}, {80, 0.35}, {68.75, 0.41}, {200, 0.2}};
    stock->m_positions = {position(150, false, 5.0, 33), position(90, true, 5.0, 33)};
    fit();
    EXPECT_EQ(vols()[0], 33.0f);
    EXPECT_FLOAT_EQ(vols()[1], 25);  // at or below the first quote's strike
    EXPECT_TRUE(log.contains("\n[warning]calcFittedSkewSpline: no finite volatility at strike 150")) << log.text();
}

// NaN can be a key as well as a strike, and neither may disturb the other expiry. Ten solver calls
// show that both keys were processed in full.
TEST_F(RiskChart2DSkewFit, NanKeysAndStrikesAreOrdered) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    stock->m_skewQuotes[nan] = Quotes{quote(90, 12, 2), quote(100, 5, 4), quote(nan, 2, 10), quote(120, 1, 19),
                                      quote(nan, 0.5, 28)};
    stock->m_skewQuotes[5.0] = Quotes{quote(90, 12, 2), quote(100, 5, 4), quote(110, 2, 10), quote(120, 1, 19),
                                      quote(130, 0.5, 28)};
    volAt = {{90, 0.30}, {100, 0.25}, {110, 0.22}, {120, 0.21}, {130, 0.2}};
    stock->m_positions = {position(95, false, 5.0, 40), position(95, false, nan, 40)};
    fit();
    EXPECT_EQ(lib.calls("iv").size(), 10u);
    // Strike 95 lies between the nodes 90 and 100, so its volatility must fall between 30 and 25.
    EXPECT_LT(vols()[0], 30.0f);
    EXPECT_GT(vols()[0], 25.0f);
    // The NaN key's curve has no value at 95: kept.
    EXPECT_EQ(vols()[1], 40.0f);
    // The NaN key was inserted first but is logged second, since it sorts after the numbers.
    EXPECT_LT(log.text().find("\nT: 5,"), log.text().find("\nT: nan,")) << log.text();
}

}  // namespace
