// Every export of the table for the stand-in library, each doing nothing and answering its
// type's zero. Weak: the stand-in's own definitions (FakeCalcsLib.cpp) take their place.
#include <vector>

#include "CalcsLibrary/api/mqnExport.h"
#include "CalcsLibrary/base/mqnExports.h"

// The table names every parameter; a stub uses none.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define FAKE_EXPORT_STUB(name, member, result, parameters) \
    MQN_EXPORT __attribute__((weak)) result name parameters { return result(); }
MQN_EXPORTS(FAKE_EXPORT_STUB)
#undef FAKE_EXPORT_STUB
