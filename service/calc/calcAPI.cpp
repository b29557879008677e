/*
 * Holds the one process-wide object through which the calculators reach the pricing library.
 */
#include "service/calc/CMqnCalcDll.h"

CMqnCalcDll g_mqnCalcDll;
