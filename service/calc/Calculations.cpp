/*
 * Passes a pricing request to the library binding, flooring the time to expiry on the way.
 */
#include "service/calc/Calculations.h"

#include "service/calc/CMqnCalcDll.h"

double Calculations::CalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S,
                                   const double& X, const double& T, const double& r, const double& b,
                                   const double& sigma, const std::vector<double>& amounts,
                                   const std::vector<double>& times) {
    // An expiry just passed, say -0.01, is priced as 0.0; the comparison is false for NaN.
    const double years = T < 0.0 ? 0.0 : T;
    return g_mqnCalcDll.CalcTheoPrice(model, european, nonStandard, right, S, X, years, r, b, sigma, amounts, times);
}
