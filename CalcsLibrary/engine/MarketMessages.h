#pragma once
// The callers' market-data messages: a message's security class and kind, the price-move rule of
// an underlying, and the revaluation each message posts.
#include "CalcsLibrary/base/mqnTypes.h"

// Sets the tape's time of day from the message, then by its class and kind:
// - a stock's or an index's trade or quote (the underlying created first when unknown) that
//   moves its last price, or its bid or ask, by more than 0.001 is stored and the underlying
//   posted; a smaller move changes nothing;
// - an option's quote is stored with the user volatility of foreignId64 and the option posted,
//   changed or not; the option is foreignId32, or foreignId64 when foreignId32 is -1.
// Any other class or kind changes nothing but the time of day.
void ProcessMarketMessage(const MqnShortMessage& message, int foreignId32, long long foreignId64);
