#pragma once
#include <string>

// A symbol that starts with "^" is an index's: the library takes it as an index, and the risk
// requests value its options European, each off its own expiry's underlying price.
inline bool isIndexSymbol(const std::string& symbol) { return !symbol.empty() && symbol[0] == '^'; }
