// The record's valuation, alone in its object file: a test executable that defines
// CBaseOptionRecord::calcTheoBlock itself links its own in place of this one.
#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/OptionValuation.h"

void CBaseOptionRecord::calcTheoBlock(const DateTime& now) { ::calcTheoBlock(*this, now); }
