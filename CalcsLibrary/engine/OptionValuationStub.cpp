// Stand-ins for the option valuation until it is built: the record's revaluation runs, the
// results stay as they are.
#include "engine/CBaseOptionRecord.h"

void CBaseOptionRecord::calcTheoBlock(const DateTime&) {}

int CBaseOptionRecord::ChooseCalculationModel(char, double, double, double, double, double, int*) const { return 2; }
