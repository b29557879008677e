#pragma once
// The engine made ready for a caller, and emptied of its records again.
#include "CalcsLibrary/base/mqnTypes.h"

// The settings of an initialisation that is given none: two processing threads, every day
// weight 1, the zero date and no callback.
MqnInitSettings DefaultInitSettings();

// The clock reset to the start date, the calendar's holidays and day weights, the queues made
// runnable again (after a shut-down they are stopped, and threads started on them would end at
// once) and the first threads started (at most 16), the seven callbacks and the post-processing
// of results stored, then the global yield curve asked for as of the clock's date.
void InitializeEngine(const MqnInitSettings& settings);

// Every record freed (CleanUpRecords), then the clock reset.
void CleanUpRecordsAndClock();
