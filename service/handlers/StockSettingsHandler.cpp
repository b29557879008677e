#include "service/handlers/StockSettingsHandler.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/DllBridge.h"
#include "service/handlers/HandlerFactories.h"
#include "service/protocol/BodyReader.h"

namespace Handlers {

namespace {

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

void readSettings(RequestStream& in) {
    BodyReader r(in);
    double time = 0.0;
    std::string symbol;
    r.read(time);
    r.readString(symbol);
    VO::StockSettingsVO& settings = Calculations::instance().m_stockSettings[symbol];

    bool useUserInputs = false;
    std::int32_t expiries = 0;
    r.readFlag(useUserInputs);
    {
        boost::unique_lock<boost::shared_mutex> lock(*settings.m_mutex);
        settings.m_useUserInputs = useUserInputs;
    }
    r.read(expiries);
    checkCount(expiries);
    std::vector<double> dates;
    r.readList(static_cast<std::uint64_t>(expiries), sizeof(double), dates,
               [](BodyReader& reader, double& date) { return reader.read(date); });

    std::int32_t ratesSource = 0;
    r.read(ratesSource);
    std::vector<RatePair> pairs;
    r.readList(static_cast<std::uint64_t>(expiries), kRatePairBytes, pairs, [](BodyReader& reader, RatePair& p) {
        reader.read(p.interest);
        reader.read(p.stock);
        return reader.ok();
    });
    std::ostringstream rates;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0) rates << "\n\t";
        rates << "(" << pairs[i].interest << "," << pairs[i].stock << ") ";
    }
    {
        boost::unique_lock<boost::shared_mutex> lock(*settings.m_mutex);
        settings.m_expiryDates = std::move(dates);
        settings.m_ratesSource = ratesSource;
        settings.m_interestRates.clear();
        settings.m_stockRates.clear();
        for (const RatePair& p : pairs) {
            settings.m_interestRates.push_back(p.interest);
            settings.m_stockRates.push_back(p.stock);
        }
    }

    std::int32_t dividendCount = 0;
    r.read(dividendCount);
    checkCount(dividendCount);
    std::vector<Dividend> dividends;
    r.readList(static_cast<std::uint64_t>(dividendCount), kDividendBytes, dividends,
               [](BodyReader& reader, Dividend& d) {
                   reader.read(d.date);
                   reader.read(d.amount);
                   reader.read(d.code);
                   return reader.ok();
               });
    {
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

    settings.recalculate(time);
    LOG_INFO << "received settings for " << symbol << ", expires: " << expiries << ", divs: " << dividendCount
             << ", useUserInputs: " << (useUserInputs ? 1 : 0) << ", ratesSource: " << ratesSource
             << ", rates: " << expiries << " : " << rates.str();
    ExternalCalculations::setStockSetting(symbol, settings);
}

}  // namespace

void SetStockSettingsHandler::handle(RequestStream& in, std::vector<char>&, const std::vector<char>&) {
    try {
        readSettings(in);
    } catch (...) {
        LOG_FATAL << "SetStockSettingsHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeSetStockSettingsHandler() { return boost::make_shared<SetStockSettingsHandler>(); }

}  // namespace Handlers
