#pragma once
#include <vector>

// The size checks of a packet the session sends. They only log: every packet goes out as built.
// The size field is read as a signed 32-bit number.

// Logs "packet size is wrong" when the size field differs from the packet's length; true then.
bool logWrongSize(const std::vector<char>& packet);
// Logs "packet size is very big" when the size field exceeds the packet limit.
void logVeryBigSize(const std::vector<char>& packet);
// The check of a packet as it is queued: a wrong size, else a very big one.
void checkOutgoingSize(const std::vector<char>& packet);
