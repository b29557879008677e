/*
 * Decodes the stock blocks of both request versions with shared templates, which pick the price
 * layout by overload and the option layout by the record type. Each init wraps the stream in a
 * BodyReader and hands it to readStocks, which fills the packet's map block by block. A zero
 * expiry closes a stock, and the end of the body closes the list. Blocks stored before a bad or
 * short one stay in the map.
 */
#include "service/protocol/IndividualOptionsPackets.h"

#include "common/Logging.h"

namespace {

// Both versions share the field order; only the volatility's width differs.
template <class Option>
bool readOption(BodyReader& r, Option& o) {
    // The calls follow the wire order, not the members' order. They take 8+4+1+8+4+4 = 29 bytes in
    // version 2 and 25 with the 4-byte volatility of version 3; kWireSize must agree, since it
    // bounds what readList reserves.
    r.read(o.m_id);
    r.read(o.m_strike);
    r.readFlag(o.m_isPut);
    r.read(o.m_volatility);
    r.read(o.m_ask);
    r.read(o.m_bid);
    return r.ok();
}

}  // namespace

namespace VO {

// The reader's destructor moves the stream past this option, so the caller can go on from there.
void InidividualOptionDataVO::init(RequestStream& in) {
    BodyReader reader(in);
    read(reader);
}

bool InidividualOptionDataVO::read(BodyReader& r) { return readOption(r, *this); }

namespace v3 {

void InidividualOptionDataVO::init(RequestStream& in) {
    BodyReader reader(in);
    read(reader);
}

bool InidividualOptionDataVO::read(BodyReader& r) { return readOption(r, *this); }

}  // namespace v3
}  // namespace VO

namespace {

constexpr std::uint32_t kMaxSymbolLength = 16;
constexpr std::uint32_t kMaxOptionsPerExpiry = 5000;

// Version 2 carries four unused values among its prices; the last price is the sixth value.
void readPrices(BodyReader& r, VO::StockIndividualOptionsDataVO& s) {
    r.read(s.m_price);
    r.read(s.m_bid);
    r.read(s.m_reserved1);
    r.read(s.m_ask);
    r.read(s.m_reserved2);
    // On the wire the last price comes before m_reserved3, though the struct declares them the
    // other way round.
    r.read(s.m_last);
    r.read(s.m_reserved3);
    r.read(s.m_reserved4);
}

void readPrices(BodyReader& r, VO::v3::StockIndividualOptionsDataVO& s) {
    r.read(s.m_price);
    r.read(s.m_bid);
    r.read(s.m_ask);
    r.read(s.m_last);
}

// Both versions share the block structure; only the prices and the option record differ.
template <class Stock>
void readStocks(BodyReader& r, double& time, std::map<std::pair<std::string, std::string>, Stock>& stocks) {
    using Expiry = typename decltype(Stock::m_expirations)::value_type;
    using Option = typename decltype(Expiry::m_options)::value_type;

    r.read(time);
    for (;;) {
        std::uint32_t symbolLength = 0;
        // This is the regular way out: no further length can be read once the body is used up.
        if (!r.read(symbolLength)) return;
        if (symbolLength == 0 || symbolLength > kMaxSymbolLength) {
            LOG_ERROR << "bad packet IndividualOptionTheosAndGreeksPacket, len > 16 || len == 0";
            return;
        }
        std::pair<std::string, std::string> key;
        Stock stock;
        r.readText(key.first, symbolLength);
        r.readString(key.second);
        readPrices(r, stock);

        double expiration = 0.0;
        // If the body has already ended, expiration stays 0.0, the loop is skipped and the stock
        // is stored without expiries.
        r.read(expiration);
        while (expiration != 0.0) {
            std::uint32_t count = 0;
            if (!r.read(count)) break;
            if (count > kMaxOptionsPerExpiry) {
                LOG_ERROR << "wrong options block in packet IndividualOptionTheosAndGreeksPacket, len > 5000: len="
                          << count;
                // A count of 5001 drops the whole current stock, including expiries already read,
                // because it is stored only after the loop.
                return;
            }
            Expiry expiry;
            expiry.m_expiration = expiration;
            r.readList(count, Option::kWireSize, expiry.m_options,
                       [](BodyReader& reader, Option& option) { return option.read(reader); });
            stock.m_expirations.push_back(std::move(expiry));
            if (!r.read(expiration)) break;
        }
        // A later block of the same symbol and root replaces the earlier one wholly.
        stocks[std::move(key)] = std::move(stock);
    }
}

}  // namespace

namespace Packets {
namespace Incoming {

void v2::CalculateIndividualOptionTheosAndGreeksPacket::init(RequestStream& in) {
    BodyReader reader(in);
    readStocks(reader, m_time, m_stocks);
}

void v3::CalculateIndividualOptionTheosAndGreeksPacket::init(RequestStream& in) {
    BodyReader reader(in);
    readStocks(reader, m_time, m_stocks);
}

}  // namespace Incoming
}  // namespace Packets
