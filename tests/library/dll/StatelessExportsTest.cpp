// The stateless pricing exports through the real library, before any initialisation: each must
// hand its arguments, in the export's own order, to the engine function it wraps.
#include <cmath>
#include <vector>

#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "tests/library/dll/CalcsDll.h"

namespace {

using dlltest::CalcsDllTest;

struct PricingCase {
    int model;
    bool european;
    int nonStandard;
    char right;
    double S, X, T, r, b, v;
    std::vector<double> amounts, times;
};

// Distinct numbers in every position, so that a swapped pair of arguments changes the result.
const std::vector<PricingCase> kCases = {
    {0, true, 0, 'c', 101.0, 97.0, 0.41, 0.043, 0.021, 0.27, {}, {}},
    {0, false, 0, 'p', 93.0, 108.0, 0.23, 0.051, 0.012, 0.35, {}, {}},
    {2, false, 0, 'c', 120.0, 90.0, 0.77, 0.062, -0.031, 0.41, {}, {}},
    {2, false, 1, 'c', 120.0, 90.0, 0.77, 0.062, -0.031, 0.41, {}, {}},
    {3, false, 0, 'c', 55.0, 50.0, 0.6, 0.04, 0.04, 0.3, {1.2}, {0.2}},
    {4, false, 0, 'p', 48.0, 52.0, 0.5, 0.03, 0.01, 0.25, {0.8, 0.8}, {0.1, 0.35}},
    {1, false, 0, 'c', 150.0, 100.0, 0.5, 0.05, 0.05, 0.2, {}, {}},
    {4, true, 0, 'c', 48.0, 44.0, 0.02, 0.03, 0.01, 0.25, {}, {}},  // short-dated greeks
};

TEST_F(CalcsDllTest, StatelessExportsPassTheirArgumentsInTheirOwnOrder) {
    for (const PricingCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " right " << c.right << " european " << c.european
                                        << " nonStandard " << c.nonStandard);
        const double expected =
            calcTheoPrice(c.european, c.nonStandard, c.model, c.right, c.S, c.X, c.T, c.r, c.b, c.v, c.amounts, c.times);
        EXPECT_EQ(dll.CalcTheoPrice(c.model, c.european, c.nonStandard, c.right, c.S, c.X, c.T, c.r, c.b, c.v,
                                    c.amounts, c.times),
                  expected);

        double vega = 0, theta = 0, rho = 0, delta = 0, gamma = 0;
        calcGreeks(c.european, c.nonStandard, c.right, c.S, c.r, c.b, c.T, c.v, c.X, c.model, c.amounts, c.times,
                   vega, theta, rho, delta, gamma);
        double g[5] = {-1, -1, -1, -1, -1};
        dll.CalcGreeks(c.european ? 'e' : 'a', c.nonStandard, c.right, c.S, c.r, c.b, c.T, c.v, c.X, c.model,
                       c.amounts, c.times, g[0], g[1], g[2], g[3], g[4]);
        EXPECT_EQ(g[0], vega);
        EXPECT_EQ(g[1], theta);
        EXPECT_EQ(g[2], rho);
        EXPECT_EQ(g[3], delta);
        EXPECT_EQ(g[4], gamma);

        if (c.model == 1) continue;  // the solver's tree model takes its step count
        const double price = calcTheoPrice(c.european, 0, c.model, c.right, c.S, c.X, c.T, c.r, c.b, 0.33,
                                           c.amounts, c.times);
        double ivExpected = -1;
        const int resultExpected = GlobalCalcIV(ivExpected, c.right, c.amounts, c.times, c.S, c.X, c.T, c.r, c.b,
                                                price, c.model, 0.2, 100, false);
        double iv = -1;
        EXPECT_EQ(dll.GlobalCalcIV(iv, c.right, c.amounts, c.times, c.S, c.X, c.T, c.r, c.b, price, c.model, 0.2,
                                   100, false),
                  resultExpected);
        EXPECT_EQ(iv, ivExpected);
    }
}

TEST_F(CalcsDllTest, StatelessExportsAnswerBeforeInitialisation) {
    // The service's self-test: an American call of model 2 is worth at least its intrinsic 1.0.
    const std::vector<double> none;
    const double selfTest = dll.CalcTheoPrice(2, false, 0, 'c', 5.0, 4.0, 0.05, 0.1, 0.1, 0.5, none, none);
    EXPECT_GE(selfTest, 1.0);
    EXPECT_TRUE(std::isfinite(selfTest));

    // An unusable input is reported, with the volatility 0.
    double iv = 0.5;
    EXPECT_EQ(dll.GlobalCalcIV(iv, 'c', none, none, -5.0, 4.0, 0.05, 0.1, 0.1, 1.2, 2, 0.3, 100, false),
              eCalcIVInvalidInput);
    EXPECT_EQ(iv, 0.0);

    dll.InitLogger("/nowhere/Logs/TqrLocalSvc%Y-%b-%d.log");  // accepted and ignored
    dll.InitLogger(nullptr);
}

}  // namespace
