#include "tests/service/FakeCalcDll.h"
#include <gtest/gtest.h>
TEST(CMqnCalcDllUnbound, WrappersThrowTheirTextsAndFakesBind) {
    FakeCalcDllScope scope;
    CMqnCalcDll dll;
    EXPECT_FALSE(dll.IsLoaded());
    dll.ProcessMessage(nullptr, 1, 1);
    try { dll.SetGlobalDate(2020, 1, 1); FAIL(); } catch (const std::runtime_error& e) { EXPECT_STREQ(e.what(), "m_pfSetGlobalDate is null"); }
    CMqnCalcDllTestAccess::calcTheoPrice([](int, bool, int, char, const double& S, const double& X, const double&, const double&, const double&, const double&, const std::vector<double>&, const std::vector<double>&) { return S - X; });
    std::vector<double> none;
    EXPECT_EQ(g_mqnCalcDll.CalcTheoPrice(2, false, 0, 'c', 5.0, 4.0, 0.05, 0.1, 0.1, 0.5, none, none), 1.0);
}
