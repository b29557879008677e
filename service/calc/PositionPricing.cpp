/*
 * Chooses between a position's stored time to expiry and the library's weighted one, looked up by
 * option id.
 */
#include "service/calc/PositionPricing.h"

#include "service/calc/CMqnCalcDll.h"

double risk::timeToExpiryAt(const VO::v3::PositionVO& p, double momentMs, double currentDateMs) {
    if (momentMs == currentDateMs) return p.m_timeToExpiry;
    // The library takes seconds.
    return g_mqnCalcDll.GetWeightedTimeToExpiration(p.m_id, momentMs / 1000.0);
}
