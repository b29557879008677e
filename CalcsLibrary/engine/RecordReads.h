#pragma once
// What the reading exports read of the records. Each read holds the registry lock shared from
// its look-up to its last read of a record (g_registryLock), so that no clean-up frees a record,
// an underlying or a group under it, and takes a record's lock before its underlying's, as the
// library's lock order says. Any thread may read, the result callback's included.
#include "CalcsLibrary/base/mqnTypes.h"

// The inputs of the last valuation of the record at the index; false without one (inputs left
// as they were).
bool ReadCalcInputs(long long index, MqnCalcInputs& inputs);

// An option's contract and the inputs of its last valuation, as MarquonDllGetOptionInputs gives
// them: the expiry moment in seconds (the group's, else the expiry date at 16:00), the volatility
// in percent, the first dividend of the schedule and the mid of one quote.
struct OptionInputs {
    float strike = 0.0f;
    double expiry = 0.0;
    double volatility = 0.0;
    bool isPut = false;
    double dividendAmount = 0.0;
    double dividendTime = 0.0;
    double rate = 0.0;
    double carry = 0.0;
    int model = 0;
    double midPrice = 0.0;
};
// False (out left as it was) without a record of the foreign id or without its group.
bool ReadOptionInputs(long long foreignId, OptionInputs& out);

// The foreign ids of the underlying's options by the expiry moment of their group (in seconds,
// as in OptionInputs): each strike's option, then the one of the other right at its strike.
// False without an underlying of the symbol; true and nothing added without an option part.
bool ReadOptionsByExpiry(const char* symbol, MqnOptionsByExpiry& byExpiry);

// The underlying's bid, ask and last price; nothing written without an underlying of the symbol.
void ReadUnderlyingPrices(const char* symbol, double& bid, double& ask, double& last);

// Years from the local time of a seconds value to the option's expiry moment: weighted by the
// calendar's day weights (0 once passed), or calendar years (negative once passed). 0 without a
// record of the foreign id or when the seconds have no local date-time.
enum class ExpiryClock { Weighted, Calendar };
double ReadTimeToExpiration(long long foreignId, double seconds, ExpiryClock clock);
