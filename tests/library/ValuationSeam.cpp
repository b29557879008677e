/*
 * Routes a record's calcTheoBlock through an atomic function pointer, loaded afresh on each call.
 */
#include "tests/library/ValuationSeam.h"

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/OptionValuation.h"

namespace testaid {

// Calls the free function: the record's member would recurse through g_valuation.
void LibraryValuation(CBaseOptionRecord& record, const DateTime& now) { ::calcTheoBlock(record, now); }

std::atomic<ValuationFn> g_valuation{&LibraryValuation};

}  // namespace testaid

void CBaseOptionRecord::calcTheoBlock(const DateTime& now) { testaid::g_valuation.load()(*this, now); }
