// Stand-ins for the record registry until entity management is built: underlyings found or
// created by symbol, nothing else.
#include <string>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>

#include "engine/CBaseUnderlyingRecord.h"

namespace {
// Allocated once on first use and left undeleted, so the mutex outlives static objects whose
// destructors might still look up a symbol.
boost::mutex& StubMutex() {
    static boost::mutex* m = new boost::mutex;
    return *m;
}
boost::unordered_map<std::string, CBaseUnderlyingRecord*>& StubSymbols() {
    static auto* symbols = new boost::unordered_map<std::string, CBaseUnderlyingRecord*>;
    return *symbols;
}
}  // namespace

CBaseUnderlyingRecord* FindUnderlying(const char* symbol) {
    boost::lock_guard<boost::mutex> lock(StubMutex());
    auto it = StubSymbols().find(symbol);
    return it == StubSymbols().end() ? nullptr : it->second;
}

CBaseUnderlyingRecord* CreateMqnUnderlyingRecord(const char* symbol, int, long long foreignId) {
    boost::lock_guard<boost::mutex> lock(StubMutex());
    // operator[] inserts a null slot for a new symbol, and the reference lets the new record be
    // stored in the map without a second look-up.
    CBaseUnderlyingRecord*& slot = StubSymbols()[symbol];
    // A known symbol keeps its record and its first foreign id; the id passed now is ignored.
    if (!slot) {
        slot = new CBaseUnderlyingRecord;
        slot->SetSymbol(symbol);
        slot->SetForeignID(static_cast<int>(foreignId));
    }
    return slot;
}
