/*
 * Turns each market message into stored prices and at most one posted revaluation. The type byte
 * selects the path: stocks and indexes go through a price-move filter and may create their
 * underlying, while options must already be known and are posted on every quote. On both paths the
 * new price is stored before the record is posted, because a processing thread may start the
 * revaluation at once and reads what is stored then.
 */
#include "CalcsLibrary/engine/MarketMessages.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/engine/ProcessingThread.h"

namespace {

// Moves are measured from the stored price, not from the last message, so small steps add up:
// after 100.0000, a trade at 100.0006 is dropped and one at 100.0012 is stored.
constexpr double kPriceChange = 0.001;  // smaller moves of an underlying's price post nothing

// The message's symbol, read within its 16 bytes and cut to the 15 characters a record keeps.
std::string MessageSymbol(const MqnShortMessage& message) {
    return std::string(message.symbol, strnlen(message.symbol, CBaseUnderlyingRecord::kSymbolSize - 1));
}

void ProcessUnderlyingMessage(const MqnShortMessage& message, std::uint8_t kind, long long foreignId64) {
    const std::string symbol = MessageSymbol(message);
    CBaseUnderlyingRecord* underlying = FindUnderlying(symbol.c_str());
    if (!underlying) {
        underlying = CreateMqnUnderlyingRecord(symbol.c_str(), static_cast<int>(symbol.size()), foreignId64);
        if (!underlying)
            return;
        // Without its option part the record would get no result callback, since
        // UnderlyingPostProcess returns early for it.
        underlying->UpgradeToOptionableUnderlying();
    }
    double bid = 0.0, ask = 0.0, last = 0.0;
    underlying->GetNbboPrcices(bid, ask, last);
    if (kind == kMqnKindTrade) {
        const double trade = message.last;
        if (std::fabs(trade - last) > kPriceChange) {
            underlying->SetLastTradePrice(trade);
            underlying->UpdateUnderlyingCalcPrice(kMqnKindTrade);
            DistributeRecordToProcessingThread(underlying);
        }
    } else if (kind == kMqnKindQuote) {
        const double newBid = message.bid, newAsk = message.ask;
        // One side moving is enough: with the bid still at 10.00, an ask going from 10.05 to 10.06
        // stores and posts both.
        const bool unchanged = std::fabs(newBid - bid) <= kPriceChange && std::fabs(newAsk - ask) <= kPriceChange;
        if (!unchanged) {
            underlying->SetBidAsk(newBid, newAsk);
            underlying->UpdateUnderlyingCalcPrice(kMqnKindQuote);
            DistributeRecordToProcessingThread(underlying);
        }
    }
}

void ProcessOptionMessage(const MqnShortMessage& message, std::uint8_t kind, int foreignId32,
                          long long foreignId64) {
    // With ids 7 and 900 the record is looked up as 7, yet the user volatility below is still
    // asked for under 900.
    const long long foreignId = foreignId32 == -1 ? foreignId64 : foreignId32;
    CBaseOptionRecord* record = CBaseOptionRecord::GetRecordByForeignId(foreignId);
    if (!record || kind != kMqnKindQuote)
        return;
    // The quote is stored without waiting for a revaluation of the option that may be running.
    double volatility = 0.0;
    // Without a callback the volatility stays 0, which the valuation takes as no user volatility:
    // the solver then starts from the previous mid.
    if (const MqnUserIVCallback userIV = g_ClientRequestUserIV.load())
        userIV(foreignId64, volatility);
    double calcPrice = 0.0;
    // Stays null when the option has no underlying or the underlying has no option part, so that
    // SetQuote can tell a missing price from a price of 0.
    const double* underlyingPrice = nullptr;
    if (CBaseUnderlyingRecord* underlying = record->m_pUnderlyingRecord) {
        if (underlying->HasOptionPart()) {
            calcPrice = underlying->GetCalculationPrice();
            underlyingPrice = &calcPrice;
        }
    }
    // Must come before the post: past a full queue the post may join a revaluation already
    // waiting, which then has to find this quote.
    record->SetQuote(message.bid, message.ask, volatility, underlyingPrice);
    // Posted whether or not anything changed: every quote is one revaluation (merged with the one
    // still waiting only past a full queue).
    DistributeRecordToProcessingThread(record);
}

}  // namespace

void ProcessMarketMessage(const MqnShortMessage& message, int foreignId32, long long foreignId64) {
    CGlobalClock::SetTimeOfDay(message.time);
    // The top three bits hold the class and the low five the kind: 0x41 gives class 2 and kind 1.
    const std::uint8_t securityClass = static_cast<std::uint8_t>(message.type >> 5);
    const std::uint8_t kind = static_cast<std::uint8_t>(message.type & 0x1F);
    if (securityClass == kMqnClassStock || securityClass == kMqnClassIndex)
        ProcessUnderlyingMessage(message, kind, foreignId64);
    else if (securityClass == kMqnClassOption)
        ProcessOptionMessage(message, kind, foreignId32, foreignId64);
}
