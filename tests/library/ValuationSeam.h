#pragma once
// The valuation that revaluations run in the library's test executables. Each of them compiles
// ValuationSeam.cpp, whose CBaseOptionRecord::calcTheoBlock takes the place of the library's own
// (CalcsLibrary/engine/CBaseOptionRecordValuation.cpp, then not linked in): it runs the
// valuation set here, the library's own unless a test sets another.
#include <atomic>

class CBaseOptionRecord;
struct DateTime;

namespace testaid {

using ValuationFn = void (*)(CBaseOptionRecord& record, const DateTime& now);
// The library's own valuation (calcTheoBlock of the option valuation).
void LibraryValuation(CBaseOptionRecord& record, const DateTime& now);
// Read at every revaluation; a test may set it while processing threads run.
extern std::atomic<ValuationFn> g_valuation;

}  // namespace testaid
