#include "calc/CMqnCalcDll.h"

CMqnCalcDll g_mqnCalcDll;
