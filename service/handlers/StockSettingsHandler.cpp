#include "service/handlers/StockSettingsHandler.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/DllBridge.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/HandlerFactories.h"
#include "service/protocol/BodyReader.h"

namespace Handlers {

namespace {

// Body bytes of one list element: two floats make 8; a double, a float and a 32-bit integer make
// 16. They must follow the fields that the readList callbacks read.
constexpr std::size_t kRatePairBytes = 8;
constexpr std::size_t kDividendBytes = 16;

struct RatePair {
    float interest = 0.0f;
    float stock = 0.0f;
};

struct Dividend {
    double date = 0.0;
    float amount = 0.0f;
    std::int32_t code = 0;
};

// No vector takes a negative count: the request ends there, and what was stored stays.
void checkCount(std::int32_t count) {
    if (count < 0) throw std::length_error("negative count in SET_CALCULATION_SETTINGS");
}

// The expiries' part of the body: N, the N dates, the rates source and the N rate pairs.
struct Expiries {
    std::int32_t count = 0;
    std::vector<double> dates;
    std::int32_t ratesSource = 0;
    std::vector<RatePair> pairs;
};

Expiries readExpiries(BodyReader& r) {
    Expiries e;
    r.read(e.count);
    // Must come before the casts to uint64 below, where a count of -1 would turn into
    // 18446744073709551615.
    checkCount(e.count);
    r.readList(static_cast<std::uint64_t>(e.count), sizeof(double), e.dates,
               [](BodyReader& reader, double& date) { return reader.read(date); });
    r.read(e.ratesSource);
    r.readList(static_cast<std::uint64_t>(e.count), kRatePairBytes, e.pairs, [](BodyReader& reader, RatePair& p) {
        reader.read(p.interest);
        reader.read(p.stock);
        return reader.ok();
    });
    return e;
}

// More expiries than the bound are not kept: the request ends there, and what was stored stays.
void checkExpiries(std::size_t count) {
    if (count > work::kMaxSettingsExpiries)
        throw CalculationRefused("stock settings refused: " + std::to_string(count) + " expiries, more than " +
                                 std::to_string(work::kMaxSettingsExpiries));
}

// The settings of every symbol are kept across disconnections: a part that would take them past
// their bound is not kept either, and the symbol's older part stays.
void checkHeld(std::size_t replaced, std::size_t count, const char* what) {
    const std::size_t held = Calculations::instance().settingsValues() - replaced;
    if (count > work::kMaxSettingsValues - held)
        throw CalculationRefused("stock settings refused: " + std::to_string(count) + " " + what + " beside " +
                                 std::to_string(held) + " expiries and dividends held, more than " +
                                 std::to_string(work::kMaxSettingsValues) + " in all");
}

VO::StockSettingsVO& entryOf(const std::string& symbol) {
    VO::StockSettingsVO* settings = Calculations::instance().settingsOf(symbol);
    if (!settings)
        throw CalculationRefused("stock settings refused for " + symbol + ": settings of " +
                                 std::to_string(work::kMaxSettingsSymbols) + " symbols held");
    return *settings;
}

// "\n\t" before the first pair, then "(interest,stock) " for each.
std::string ratesText(const std::vector<RatePair>& pairs) {
    // Two pairs (0.5,0.25) and (1,2) give "\n\t(0.5,0.25) (1,2) "; no pairs give an empty text.
    std::ostringstream rates;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0) rates << "\n\t";
        rates << "(" << pairs[i].interest << "," << pairs[i].stock << ") ";
    }
    return rates.str();
}

// Moves the dates out of e and splits the pairs into two parallel lists, so index i names the same
// expiry in all three. One lock covers them, so a reader that takes it never sees lists of
// different requests mixed.
void storeExpiries(VO::StockSettingsVO& settings, Expiries& e) {
    boost::unique_lock<boost::shared_mutex> lock(*settings.m_mutex);
    settings.m_expiryDates = std::move(e.dates);
    settings.m_ratesSource = e.ratesSource;
    settings.m_interestRates.clear();
    settings.m_stockRates.clear();
    for (const RatePair& p : e.pairs) {
        settings.m_interestRates.push_back(p.interest);
        settings.m_stockRates.push_back(p.stock);
    }
}

// M and the M dividends.
std::vector<Dividend> readDividends(BodyReader& r, std::int32_t& count) {
    r.read(count);
    checkCount(count);
    std::vector<Dividend> dividends;
    r.readList(static_cast<std::uint64_t>(count), kDividendBytes, dividends, [](BodyReader& reader, Dividend& d) {
        reader.read(d.date);
        reader.read(d.amount);
        reader.read(d.code);
        return reader.ok();
    });
    return dividends;
}

// Index i of the three lists is one dividend. A request with no dividends clears the earlier ones.
void storeDividends(VO::StockSettingsVO& settings, const std::vector<Dividend>& dividends) {
    boost::unique_lock<boost::shared_mutex> lock(*settings.m_mutex);
    settings.m_dividendDates.clear();
    settings.m_dividendAmounts.clear();
    settings.m_dividendCodes.clear();
    for (const Dividend& d : dividends) {
        settings.m_dividendDates.push_back(d.date);
        settings.m_dividendAmounts.push_back(d.amount);
        settings.m_dividendCodes.push_back(d.code);
    }
}

// Each part of the settings replaces the entry's as soon as it has been read: what was read
// before a failure stays.
void readSettings(RequestStream& in) {
    BodyReader r(in);
    double time = 0.0;
    std::string symbol;
    r.read(time);
    r.readString(symbol);
    VO::StockSettingsVO& settings = entryOf(symbol);

    bool useUserInputs = false;
    r.readFlag(useUserInputs);
    {
        boost::unique_lock<boost::shared_mutex> lock(*settings.m_mutex);
        settings.m_useUserInputs = useUserInputs;
    }
    Expiries expiries = readExpiries(r);
    checkExpiries(expiries.dates.size());
    checkHeld(settings.m_expiryDates.size(), expiries.dates.size(), "expiries");
    const std::string rates = ratesText(expiries.pairs);
    storeExpiries(settings, expiries);
    std::int32_t dividendCount = 0;
    const std::vector<Dividend> dividends = readDividends(r, dividendCount);
    checkHeld(settings.m_dividendDates.size(), dividends.size(), "dividends");
    storeDividends(settings, dividends);

    settings.recalculate(time);
    LOG_INFO << "received settings for " << symbol << ", expires: " << expiries.count << ", divs: " << dividendCount
             << ", useUserInputs: " << (useUserInputs ? 1 : 0) << ", ratesSource: " << expiries.ratesSource
             << ", rates: " << expiries.count << " : " << rates;
    ExternalCalculations::setStockSetting(symbol, settings);
}

}  // namespace

void SetStockSettingsHandler::handle(RequestStream& in, std::vector<char>&, const std::vector<char>&) {
    try {
        readSettings(in);
    } catch (const CalculationRefused& e) {
        LOG_ERROR << e.what();
    } catch (...) {
        LOG_FATAL << "SetStockSettingsHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeSetStockSettingsHandler() { return boost::make_shared<SetStockSettingsHandler>(); }

}  // namespace Handlers
