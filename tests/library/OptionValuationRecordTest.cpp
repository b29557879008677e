// The revaluation of registered options at a fixed moment: implied volatilities, value, greeks,
// stored inputs and probability, and the valuation's stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CalcsLibrary/engine/OptionValuation.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "tests/common/LogCapture.h"
#include "tests/library/ReferenceFormulas.h"
#include "tests/library/RegistryTestSupport.h"

using registry::CallCode;
using registry::Id;
using registry::PutCode;
using enginetest::Quote;

namespace {

const std::vector<double> kNone;

// The stored inputs, by value (the record is packed).
struct Inputs {
    double T, r, b, S, v, X, midIV, divAmount, divTime;
    int model;
};

Inputs StoredInputs(const CBaseOptionRecord* record) {
    const MqnCalcInputs& in = record->m_calcInputs;
    return Inputs{in.T, in.r, in.b, in.S, in.v, in.X, in.midIV, in.divAmount, in.divTime, in.model};
}

// The probability of a record's stored inputs, with the days to its expiry moment and the part of
// the 9.5-hour session left (until 16:00) counted by hand for the moment of the test. The normal
// distribution is erfc's: within 7.5e-8 of the library's polynomial, so 1e-5 in percent.
double ExpectedProbability(const CBaseOptionRecord* record, double days, double sessionLeft) {
    const Inputs in = StoredInputs(record);
    return reference::ProbabilityInTheMoney(record->m_pData->m_right, in.S, record->m_pData->m_strike, in.r,
                                            record->m_pData->m_midIV, days, sessionLeft);
}
constexpr double kProbabilityTolerance = 1e-5;

// The expiry moment of the pair, Friday 2024-06-21 16:00, from 2024-03-01: 31 days of March, 30 of
// April, 31 of May and 20 of June make 112 days, plus the hours between the two times of day.
constexpr double kDaysFromTen = 112.0 + 6.0 / 24.0;             // from 10:00
constexpr double kSessionLeftAtTen = 6.0 / 9.5;                   // 10:00 to 16:00
constexpr double kDaysFromLastMinute = 112.0 + 1.0 / (24 * 60);  // from 15:59
constexpr double kSessionLeftAtLastMinute = 1.0 / (9.5 * 60);     // 15:59 to 16:00

class ValuationTest : public registry::RegistryTest {
protected:
    // An American pair on IBM expiring Friday 2024-06-21, strike 100, underlying at 100.
    void SetUp() override {
        RegistryTest::SetUp();
        call = CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 100.0), 1, 0);
        put = CreateMqnOptionRecord(Id("IBM", 2024, PutCode(6), 21, 100.0), 2, 0);
        ASSERT_TRUE(call && put && call->m_pOptionGroup && put->m_pOptionGroup);
        Quote(*call, 5.10, 5.30, 100.0);
        Quote(*put, 4.10, 4.30, 100.0);
    }
    DateTime now{2024, 3, 1, 10, 0, 0, 0};
    CBaseOptionRecord* call = nullptr;
    CBaseOptionRecord* put = nullptr;
};

}  // namespace

TEST_F(ValuationTest, AmericanCallAndPutSolveThreeVolatilitiesAndStoreTheirInputs) {
    struct Case {
        CBaseOptionRecord* record;
        char right;
        int model;
        double bid, ask;
    };
    for (const Case& c : {Case{call, 'c', 2, 5.10, 5.30}, Case{put, 'p', 4, 4.10, 4.30}}) {
        c.record->calcTheoBlock(now);
        const Inputs in = StoredInputs(c.record);
        const OptionData& d = *c.record->m_pData;
        const double b0 = c.record->m_pOptionGroup->GetImpliedCarry();
        EXPECT_EQ(in.model, c.model) << c.right;
        EXPECT_EQ(c.record->m_calcRight, c.right);
        EXPECT_EQ(in.S, 100.0);
        EXPECT_EQ(in.X, 100.0);
        EXPECT_DOUBLE_EQ(in.r, 0.05);
        EXPECT_EQ(in.T, c.record->GetWeightedTimeToExpiration(now));
        EXPECT_NE(b0, 0.0);  // implied from the pair's quotes
        EXPECT_EQ(in.b, ChooseCarryByRule(false, false, b0, 0.05));
        EXPECT_EQ(in.divAmount, 0.0);
        EXPECT_EQ(in.divTime, 0.0);

        // Mid, then ask, then bid, each from the previous mid IV (0 on the first valuation).
        struct Solve {
            double price, stored;
        };
        for (const Solve& s : {Solve{(c.bid + c.ask) / 2.0, d.m_midIV}, Solve{c.ask, d.m_askIV}, Solve{c.bid, d.m_bidIV}}) {
            double iv = -1.0;
            GlobalCalcIV(iv, c.right, kNone, kNone, in.S, in.X, in.T, in.r, in.b, s.price, c.model, 0.0, 100, false);
            EXPECT_EQ(s.stored, iv) << c.right << " " << s.price;
            EXPECT_NEAR(calcTheoPrice(false, 0, c.model, c.right, in.S, in.X, in.T, in.r, in.b, iv, kNone, kNone),
                        s.price, 0.01);
        }
        EXPECT_LT(d.m_bidIV, d.m_midIV);
        EXPECT_LT(d.m_midIV, d.m_askIV);
        EXPECT_EQ(in.midIV, d.m_midIV);
        EXPECT_EQ(in.v, d.m_midIV);

        EXPECT_EQ(d.m_theo, calcTheoPrice(false, 0, c.model, c.right, in.S, in.X, in.T, in.r, in.b, in.v, kNone, kNone));
        // The greeks are the closed-form Black-Scholes-Merton ones at the stored inputs whatever
        // the model (T is far from the short-dated bounds); the textbook formulas agree with the
        // library's normal to about 1e-15, well inside 1e-9 of each greek.
        const reference::Greeks g = reference::BlackScholesGreeks(c.right, in.S, in.X, in.T, in.r, in.b, in.v);
        EXPECT_NEAR(d.m_vega, g.vega, 1e-9 * std::fabs(g.vega)) << c.right;
        EXPECT_NEAR(d.m_theta, g.theta, 1e-9 * std::fabs(g.theta)) << c.right;
        EXPECT_NEAR(d.m_rho, g.rho, 1e-9 * std::fabs(g.rho)) << c.right;
        EXPECT_NEAR(d.m_delta, g.delta, 1e-9 * std::fabs(g.delta)) << c.right;
        EXPECT_NEAR(d.m_gamma, g.gamma, 1e-9 * std::fabs(g.gamma)) << c.right;
        EXPECT_GT(d.m_delta, 0.0);
        EXPECT_LT(d.m_theta, 0.0);
        EXPECT_NEAR(d.m_probability, ExpectedProbability(c.record, kDaysFromTen, kSessionLeftAtTen),
                    kProbabilityTolerance);
        EXPECT_GT(d.m_probability, 0.0);
        EXPECT_LT(d.m_probability, 100.0);
    }
}

TEST_F(ValuationTest, NextValuationStartsFromThePreviousMidVolatility) {
    call->calcTheoBlock(now);
    const double firstMid = call->m_pData->m_midIV;
    Quote(*call, 5.50, 5.70, 100.0);
    call->calcTheoBlock(now);
    const Inputs in = StoredInputs(call);
    double iv = 0.0;
    GlobalCalcIV(iv, 'c', kNone, kNone, in.S, in.X, in.T, in.r, in.b, (5.50 + 5.70) / 2.0, in.model, firstMid, 100, false);
    EXPECT_EQ(call->m_pData->m_midIV, iv);
}

TEST_F(ValuationTest, MidVolatilityFallsBackTo2Percent) {
    // A quote under the value at a volatility of 0.02: the solver leaves 0.
    Quote(*call, 0.01, 0.03, 100.0);
    Quote(*put, 0.01, 0.03, 100.0);
    call->calcTheoBlock(now);
    EXPECT_EQ(call->m_pData->m_midIV, 0.02);
    EXPECT_EQ(call->m_pData->m_bidIV, 0.0);
    EXPECT_EQ(StoredInputs(call).v, 0.02);
    EXPECT_EQ(StoredInputs(call).midIV, 0.02);
}

TEST_F(ValuationTest, UserVolatilityStartsTheSolverInPercentAndPricesUndivided) {
    call->m_pData->m_userIV = 30.0;
    call->calcTheoBlock(now);
    const Inputs in = StoredInputs(call);
    double fromPercent = 0.0, undivided = 0.0;
    GlobalCalcIV(fromPercent, 'c', kNone, kNone, in.S, in.X, in.T, in.r, in.b, (5.10 + 5.30) / 2.0, in.model, 0.30, 100, false);
    GlobalCalcIV(undivided, 'c', kNone, kNone, in.S, in.X, in.T, in.r, in.b, (5.10 + 5.30) / 2.0, in.model, 30.0, 100, false);
    ASSERT_NE(fromPercent, undivided);  // the start is observable
    EXPECT_EQ(call->m_pData->m_midIV, fromPercent);
    EXPECT_EQ(in.v, 30.0);
    EXPECT_EQ(call->m_pData->m_theo, calcTheoPrice(false, 0, in.model, 'c', in.S, in.X, in.T, in.r, in.b, 30.0, kNone, kNone));
}

TEST_F(ValuationTest, StopsAtTheDateCheckWithItsWarning) {
    struct Case {
        const char* name;
        DateTime moment;
    };
    const std::vector<Case> cases = {
        {"29 February of a common year", DateTime(2023, 2, 29, 10, 0, 0, 0)},
        {"31 April", DateTime(2024, 4, 31, 10, 0, 0, 0)},
        {"month 13", DateTime(2024, 13, 1, 10, 0, 0, 0)},
        {"hour 24", DateTime(2024, 3, 1, 24, 0, 0, 0)},
        {"millisecond 1000", DateTime(2024, 3, 1, 10, 0, 0, 1000)},
        {"year 2100", DateTime(2100, 3, 1, 10, 0, 0, 0)},
        {"the zero clock", DateTime()},
    };
    for (const Case& c : cases) {
        call->m_pData->m_theo = 1.25;
        Logging::Capture log;
        call->calcTheoBlock(c.moment);
        EXPECT_EQ(log.text(),
                  "\n[warning]m_pOptionGroup == NULL || !VALID_DATE_TIME(tapeTime) || !VALID_DATE(m_pData->m_expiry) "
                  "for option 1, skip IV calculations")
            << c.name;
        EXPECT_EQ(call->m_pData->m_theo, 1.25) << c.name;
        EXPECT_EQ(StoredInputs(call).T, 0.0) << c.name;
    }
    // 29 February of a leap year is a real date.
    Logging::Capture log;
    call->calcTheoBlock(DateTime(2024, 2, 29, 10, 0, 0, 0));
    EXPECT_EQ(log.text(), "");
    EXPECT_GT(StoredInputs(call).T, 0.0);
}

TEST_F(ValuationTest, ExpiriesThatAreNoRealDateRegisterAndStopAtTheDateCheck) {
    struct Case {
        const char* name;
        MQNOptionIdentifier id;
    };
    const std::vector<Case> cases = {
        {"29 February 2023", Id("IBM", 2023, CallCode(2), 29, 100.0)},
        {"31 April", Id("IBM", 2024, CallCode(4), 31, 100.0)},
        {"day 0", Id("IBM", 2024, CallCode(5), 0, 100.0)},
        {"month code Z", Id("IBM", 2024, 'Z', 17, 100.0)},
        {"negative day", Id("IBM", 2024, CallCode(5), -3, 100.0)},
    };
    long long fid = 100;
    for (const Case& c : cases) {
        CBaseOptionRecord* record = CreateMqnOptionRecord(c.id, ++fid, 0);
        ASSERT_TRUE(record && record->m_pOptionGroup) << c.name;
        Quote(*record, 1.0, 1.2, 100.0);
        Logging::Capture log;
        CGlobalClock::ResetToDate(2024, 3, 1);
        record->Update(0);  // the whole revaluation, on the shared clock
        EXPECT_EQ(log.text(), "\n[warning]m_pOptionGroup == NULL || !VALID_DATE_TIME(tapeTime) || "
                              "!VALID_DATE(m_pData->m_expiry) for option " +
                                  std::to_string(fid) + ", skip IV calculations")
            << c.name;
        EXPECT_EQ(record->GetWeightedTimeToExpiration(now), 0.0) << c.name;
    }
}

TEST_F(ValuationTest, ZeroStrikeStopsWithItsWarning) {
    call->m_pData->m_strike = 0.0;
    Logging::Capture log;
    call->calcTheoBlock(now);
    EXPECT_EQ(log.text(), "\n[warning]X < EPS for option 1, skip IV calculations");
}

TEST_F(ValuationTest, EuropeanPutWithoutItsCallStopsAtNoPrice) {
    // SPX maps to the index ^SPX: its options are European.
    CBaseOptionRecord* indexPut = CreateMqnOptionRecord(Id("SPX", 2024, PutCode(6), 21, 5000.0), 7, 0);
    ASSERT_TRUE(indexPut && indexPut->m_bEuropean);
    Quote(*indexPut, 90.0, 92.0, 5000.0);
    indexPut->m_pData->m_theo = 1.25;
    Logging::Capture log;
    indexPut->calcTheoBlock(now);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(indexPut->m_pData->m_theo, 1.25);
    EXPECT_EQ(indexPut->m_pData->m_midIV, 0.0);
    EXPECT_EQ(StoredInputs(indexPut).T, 0.0);
    EXPECT_EQ(StoredInputs(indexPut).S, 0.0);
}

TEST_F(ValuationTest, EuropeanPairPricesBothFromTheImpliedStockPrice) {
    CBaseOptionRecord* c = CreateMqnOptionRecord(Id("SPX", 2024, CallCode(6), 21, 5000.0), 8, 0);
    CBaseOptionRecord* p = CreateMqnOptionRecord(Id("SPX", 2024, PutCode(6), 21, 5000.0), 9, 0);
    ASSERT_TRUE(c && p && c->m_bEuropean && p->m_bEuropean);
    Quote(*c, 200.0, 202.0, 4990.0);
    Quote(*p, 150.0, 152.0, 4990.0);
    double forward = 0.0, carryAmount = 0.0;
    const double implied = c->CalculateImpliedStockPrice(now, forward, carryAmount);
    ASSERT_GT(implied, 0.0);
    for (CBaseOptionRecord* record : {c, p}) {
        record->calcTheoBlock(now);
        const Inputs in = StoredInputs(record);
        EXPECT_EQ(in.model, 0);
        EXPECT_EQ(in.S, implied);
        EXPECT_EQ(in.b, in.r);  // no user rates
    }
}

TEST_F(ValuationTest, ProbabilityBeforeAndFromFourOClock) {
    const DateTime beforeClose(2024, 3, 1, 15, 59, 0, 0);
    for (CBaseOptionRecord* record : {call, put}) {
        record->calcTheoBlock(beforeClose);
        EXPECT_NEAR(record->m_pData->m_probability,
                    ExpectedProbability(record, kDaysFromLastMinute, kSessionLeftAtLastMinute), kProbabilityTolerance);
        EXPECT_GT(record->m_pData->m_probability, 1.0);
        record->calcTheoBlock(DateTime(2024, 3, 1, 16, 0, 0, 0));
        EXPECT_EQ(record->m_pData->m_probability, 0.0);
    }
}

TEST_F(ValuationTest, ProbabilityAfterExpiryIsItsLimit) {
    // A moment past the expiry: T is floored to 1e-7 and no time is left for the probability.
    Quote(*call, 3.0, 3.2, 103.0);
    Quote(*put, 0.05, 0.1, 103.0);
    call->calcTheoBlock(DateTime(2024, 6, 24, 10, 0, 0, 0));
    EXPECT_EQ(StoredInputs(call).T, 1e-7);
    EXPECT_EQ(call->m_pData->m_probability, 100.0);
    put->calcTheoBlock(DateTime(2024, 6, 24, 10, 0, 0, 0));
    EXPECT_EQ(put->m_pData->m_probability, 0.0);
}

TEST_F(ValuationTest, UpdateRevaluesAtTheClockAndDeliversAfterwards) {
    static CBaseOptionRecord* s_delivered;
    static double s_theo;
    s_delivered = nullptr;
    CGlobalSettings::pfOptionPostProcess.store([](CBaseOptionRecord* record, const MqnFullCalcMessage&) {
        s_delivered = record;
        boost::shared_lock<SharedMutex> lock(record->m_lock);  // released by the revaluation
        s_theo = record->m_pData->m_theo;
    });
    CGlobalClock::ResetToDate(2024, 3, 1);
    CGlobalClock::SetTimeOfDay(153000000);
    call->Update(0);
    CGlobalSettings::pfOptionPostProcess.store(nullptr);
    EXPECT_EQ(s_delivered, call);
    const double theo = call->m_pData->m_theo;
    EXPECT_GT(theo, 0.0);
    EXPECT_EQ(s_theo, theo);
    call->calcTheoBlock(DateTime(2024, 3, 1, 15, 30, 0, 0));
    EXPECT_EQ(call->m_pData->m_theo, theo);
}

TEST_F(ValuationTest, OneFutureDividendPricesTheCallByRollGeskeWhaley) {
    static int s_calls;
    s_calls = 0;
    g_ClientDiviCallback.store([](const char*, const MqnSimpleDate&, const MqnSimpleDate&, MqnDividendData* out, int) {
        ++s_calls;
        out[0].amount = 1.5;
        out[0].kind = 0;
        out[0].date = MqnSimpleDate{2024, 5, 10};
        return 1;
    });
    // A new underlying takes the callback at its creation; its group loads once.
    CBaseOptionRecord* c = CreateMqnOptionRecord(Id("KO", 2024, CallCode(6), 21, 60.0), 20, 0);
    CBaseOptionRecord* p = CreateMqnOptionRecord(Id("KO", 2024, PutCode(6), 21, 60.0), 21, 0);
    ASSERT_TRUE(c && p);
    EXPECT_EQ(s_calls, 1);
    Quote(*c, 2.0, 2.1, 60.0);
    Quote(*p, 2.2, 2.3, 60.0);
    c->calcTheoBlock(now);
    p->calcTheoBlock(now);
    const Inputs in = StoredInputs(c);
    EXPECT_EQ(in.model, 3);
    EXPECT_EQ(in.divAmount, 1.5);
    EXPECT_GT(in.divTime, 0.0);
    EXPECT_EQ(c->m_pData->m_theo,
              calcTheoPrice(false, 0, 3, 'c', in.S, in.X, in.T, in.r, in.b, in.v, {1.5}, {in.divTime}));
    EXPECT_EQ(StoredInputs(p).model, 4);
}

TEST_F(ValuationTest, NoNumberThatIsNotFiniteLeavesAValuation) {
    // A user volatility that is not a number counts as none.
    call->m_pData->m_userIV = std::nan("");
    call->calcTheoBlock(now);
    EXPECT_EQ(StoredInputs(call).v, call->m_pData->m_midIV);
    EXPECT_GT(call->m_pData->m_theo, 0.0);

    // An infinite underlying price stops the valuation like a missing one.
    call->m_pData->m_theo = 1.25;
    Quote(*call, 5.10, 5.30, std::numeric_limits<double>::infinity());
    Quote(*put, 4.10, 4.30, std::numeric_limits<double>::infinity());
    call->calcTheoBlock(now);
    EXPECT_EQ(call->m_pData->m_theo, 1.25);
}
