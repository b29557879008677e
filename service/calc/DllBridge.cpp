/*
 * Carries rates, dividends, quotes and option registrations into the pricing library and brings
 * its results back out. A streamed packet first sets the library's date, then sends each stock's
 * own message followed by those of its options, storing each option's volatility beforehand so
 * that the volatility callback can find it. Results arrive through the message callback, wait
 * under a mutex, one per foreign id, and leave together in one packet when flushed. Rates are both
 * pushed by setStockSetting and handed out by the yield-curve callback, while dividend values
 * leave only through the dividend callback.
 */
#include "service/calc/DllBridge.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>

#include <boost/thread/lock_guard.hpp>

#include "common/Logging.h"
#include "service/base/ContextInfo.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"
#include "service/calc/IndexSymbol.h"
#include "service/calc/LocalDates.h"
#include "service/protocol/IndividualOptionsPackets.h"
#include "service/protocol/PacketsSerializer.h"
#include "service/protocol/ResultsPacket.h"

boost::unordered_map<long long, double>& ExternalCalculations::m_optionIVs =
    *new boost::unordered_map<long long, double>;
std::map<long long, ExternalCalculations::OptionCalcResult>& ExternalCalculations::resultsQueue =
    *new std::map<long long, ExternalCalculations::OptionCalcResult>;
boost::mutex& ExternalCalculations::queueMutex = *new boost::mutex;

namespace {

const char* const kDateError = "can't recognize datetime in CalculateIndividualOptionTheosAndGreeksPacket";
constexpr int kResultKind = 12;

// Callbacks run inside the library's frames: nothing may escape them, not even from the log.
void logCallbackFailure(const char* callback, const char* what) {
    try {
        LOG_ERROR << callback << " exception: " << what;
    } catch (...) {
    }
}

// Runs a callback's body and turns any exception into `nothing`, the answer for no data: 0 entries
// or false. Result is deduced from `nothing`, and the body's value is converted to it. Because the
// function is noexcept, an exception leaving one of its handlers would end the process, which is
// why logCallbackFailure swallows its own failures.
template <class Result, class Body>
Result guardedCallback(const char* name, Result nothing, Body body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        logCallbackFailure(name, e.what());
    } catch (...) {
        logCallbackFailure(name, "unknown");
    }
    return nothing;
}

// Year / month / day, as the callbacks' lines print a date.
std::ostream& printSlashDate(std::ostream& out, const MqnSimpleDate& d) {
    return out << d.year << "/" << static_cast<int>(d.month) << "/" << static_cast<int>(d.day);
}

std::ostream& printDashDate(std::ostream& out, const MqnSimpleDate& d) {
    return out << d.year << "-" << static_cast<int>(d.month) << "-" << static_cast<int>(d.day);
}

// The market-data message head shared by underlying and option messages.
MqnShortMessage emptyMessage(std::uint32_t timeOfDay) {
    MqnShortMessage m;
    // Zeroes every field, so whatever a caller does not set goes out as 0, including the rest of a
    // symbol shorter than its field.
    std::memset(&m, 0, sizeof m);
    m.time = timeOfDay;
    return m;
}

}  // namespace

// ---- start-up ----

bool ExternalCalculations::InitCalcDLL(const char* libraryPath, const char* logPattern) {
    try {
        // The callbacks are in place before the load because the library already asks for a yield
        // curve while it initialises.
        g_mqnCalcDll.SetCallbacks(&mqnCalcDllMessageCallback, &mqnCalcDllDividendCallback,
                                  &mqnCalcDllYieldCurveCallback, &mqnCalcDllRequestUserIV, nullptr);
        g_mqnCalcDll.SetMaxCalcThreads(4);
        const std::string path = libraryPath ? libraryPath : kLibraryFileName;
        Logging::writeUntagged(path + "\n");
        g_mqnCalcDll.Load(path.c_str());

        const std::string pattern = logPattern ? std::string(logPattern) : g_context.logPattern();
        Logging::writeUntagged(pattern + "\n");
        g_mqnCalcDll.SetLogger(pattern.c_str());

        const std::vector<double> none;
        // The self-test passes when the call returns without throwing; the value is only logged,
        // not compared with an expected one. An exception here makes the whole start-up return
        // false, even though the library has been loaded by then.
        const double value = g_mqnCalcDll.CalcTheoPrice(2, false, 0, 'c', 5.0, 4.0, 0.05, 0.1, 0.1, 0.5, none, none);
        LOG_INFO << "calc Autotest :" << value;
        LOG_INFO << "CalcDll was loaded from " << path;
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        // dlerror gives null when no loader error is pending, as can happen when the exception
        // came from another step. Streaming a null char pointer is undefined, hence the empty text
        // in its place.
        const char* loaderError = dlerror();
        LOG_ERROR << "Error: failed to load " << kLibraryFileName << " error: " << (loaderError ? loaderError : "");
    } catch (...) {
        LOG_ERROR << "Unknown exception, may be it is a SEH?";
    }
    return false;
}

// ---- callbacks ----

void ExternalCalculations::mqnCalcDllMessageCallback(const MqnFullCalcMessage* message, int kind, int index,
                                                     long long foreignId) {
    guardedCallback("mqnCalcDllMessageCallback", false, [&] {
        if (!message || kind != kResultKind) return false;
        OptionCalcResult result;
        result.message = *message;
        std::memset(&result.inputs, 0, sizeof result.inputs);
        result.foreignId = foreignId;
        // The inputs of this result's own valuation: the library revalues the option again only
        // after this callback has returned. Asked outside the lock; an index the library refuses
        // leaves the inputs zero.
        g_mqnCalcDll.RequestOptionCalcInputs(index, result.inputs);
        boost::lock_guard<boost::mutex> lock(queueMutex);
        // A newer result for the same option replaces the one still waiting, so a flush sends only
        // the latest valuation and the map grows with the number of options, not with the number
        // of valuations.
        resultsQueue[foreignId] = result;
        return true;
    });
}

int ExternalCalculations::mqnCalcDllYieldCurveCallback(const char* symbol, const MqnSimpleDate& date,
                                                       MqnYieldCurveData* out, int capacity) {
    return guardedCallback("mqnCalcDllYieldCurveCallback", 0, [&] {
        // The call inside InitalizeDll asks for the global curve: the service has none.
        if (!symbol) return 0;
        // Asking about a symbol without settings can create an empty entry for it. Such an entry
        // has no expiries, so the answer is 0 points, the same as for null.
        VO::StockSettingsVO* entry = Calculations::instance().settingsOf(symbol);
        if (!entry) return 0;
        VO::StockSettingsVO& settings = *entry;
        const std::size_t n = settings.m_expiryDates.size();
        int written = 0;
        std::ostringstream points;
        // An expiry without a local date is skipped without using up a slot, so the filled entries
        // stay contiguous. With three expiries of which the second has no local date, out[0] and
        // out[1] are filled and 2 is returned. Expiries beyond the capacity are left out. The
        // `date` argument does not select anything; it only appears in the log line.
        for (std::size_t i = 0; i < n && out && written < capacity; ++i) {
            const double expiry = settings.m_expiryDates[i];
            std::tm local{};
            if (!LocalDates::fromMilliseconds(expiry, local)) continue;
            MqnYieldCurveData& point = out[written++];
            point.interestRate = settings.interestRate(expiry);
            point.stockRate = settings.stockRate(expiry);
            point.date = LocalDates::toSimpleDate(local);
            points << "(";
            printDashDate(points, point.date) << " " << point.interestRate << ") ";
        }
        if (n > 0) {
            std::ostringstream line;
            line << "mqnCalcDllYieldCurveCallback:" << symbol << ", expires: " << n << ", date: ";
            printSlashDate(line, date) << "\n\t" << points.str();
            LOG_INFO << line.str();
        }
        return written;
    });
}

int ExternalCalculations::mqnCalcDllDividendCallback(const char* symbol, const MqnSimpleDate& from,
                                                     const MqnSimpleDate& to, MqnDividendData* out, int capacity) {
    return guardedCallback("mqnCalcDllDividendCallback", 0, [&] {
        if (!symbol) return 0;
        VO::StockSettingsVO* entry = Calculations::instance().settingsOf(symbol);
        if (!entry) return 0;
        VO::StockSettingsVO& settings = *entry;
        const std::size_t n = settings.m_dividendDates.size();
        if (n == 0 || capacity <= 0 || !out) return 0;
        double fromMs = 0.0, toMs = 0.0;
        // The stored dividend dates are in milliseconds, so both ends of the range are converted
        // to the same unit before comparing. If either end cannot be converted, no dividends are
        // given.
        if (!LocalDates::at1615(from, fromMs) || !LocalDates::at1615(to, toMs)) return 0;

        // Every stored dividend is examined; at most the capacity are taken.
        const std::size_t paired =
            std::min({n, settings.m_dividendAmounts.size(), settings.m_dividendCodes.size()});
        int taken = 0;
        std::ostringstream takenText;
        // A dividend needs its date, amount and code at the same index, so the shortest of the
        // three lists bounds the loop: 5 dates, 4 amounts and 5 codes leave 4 to examine.
        for (std::size_t i = 0; i < paired && taken < capacity; ++i) {
            const double when = settings.m_dividendDates[i];
            // Both ends are inclusive. The condition is a negated "inside the range", so a date
            // that is not a number fails both comparisons and is skipped.
            if (!(when >= fromMs && when <= toMs)) continue;
            std::tm local{};
            if (!LocalDates::fromMilliseconds(when, local)) continue;
            MqnDividendData& d = out[taken++];
            d.amount = settings.m_dividendAmounts[i];
            d.kind = settings.m_dividendCodes[i];
            d.date = LocalDates::toSimpleDate(local);
            takenText << "(" << d.kind << " ";
            printDashDate(takenText, d.date) << " " << d.amount << ") ";
        }
        if (taken > 0) {
            std::ostringstream line;
            line << "mqnCalcDllDividendCallback:" << symbol << ", dividends in settings: " << n
                 << ", divs taken: " << taken << ", start date: ";
            printSlashDate(line, from) << ", end date: ";
            printSlashDate(line, to) << "\n\t" << takenText.str();
            LOG_INFO << line.str();
        }
        return taken;
    });
}

bool ExternalCalculations::mqnCalcDllRequestUserIV(long long foreignId, double& volatility) {
    return guardedCallback("mqnCalcDllRequestUserIV", false, [&] {
        // Looked up with find, not operator[], so an id without a stored volatility adds no entry
        // and leaves the library's variable as it was.
        const auto it = m_optionIVs.find(foreignId);
        if (it == m_optionIVs.end()) return false;
        volatility = it->second;
        return true;
    });
}

// ---- results ----

void ExternalCalculations::FlushOptionResults(std::vector<char>& packet) {
    std::map<long long, OptionCalcResult> results;
    {
        boost::lock_guard<boost::mutex> lock(queueMutex);
        if (resultsQueue.empty()) return;
        // Swapping leaves the shared map empty and holds the lock only for a moment. The packet is
        // then built from the local map while callbacks can already queue new results for the next
        // flush.
        results.swap(resultsQueue);
    }
    const std::size_t n = results.size();
    // The size passed here has to follow any change to the fields written below. Each result
    // writes an 8-byte id, 18 floats and one model byte, 81 bytes in all.
    PacketsSerializer out(packet, static_cast<unsigned int>(kResultsHeadSize + kResultEntrySize * n));
    out.writeHeader(kResultsPacketType, std::vector<char>());
    out.write<std::uint32_t>(static_cast<std::uint32_t>(n));
    const auto f32 = [&out](double value) { out.write<float>(static_cast<float>(value)); };
    // The map is ordered by its key, so the results go out in ascending foreign id, not in order
    // of arrival.
    for (const auto& entry : results) {
        const MqnFullCalcMessage& m = entry.second.message;
        const MqnCalcInputs& in = entry.second.inputs;
        out.write<std::int64_t>(entry.second.foreignId);
        f32(m.delta);
        f32(m.gamma);
        f32(m.rho);
        f32(m.vega);
        f32(m.theta);
        // The library works with volatilities as fractions; these three, and the input v at the
        // end of the entry, go out in percent, so 0.25 is sent as 25.
        f32(m.askIV * 100.0);
        f32(m.bidIV * 100.0);
        f32(m.midIV * 100.0);
        f32(m.theo);
        f32(m.probability);
        f32(in.b);
        f32(in.divAmount);
        f32(in.divTime);
        out.write<std::uint8_t>(in.model);
        f32(in.midIV);
        f32(in.r);
        f32(in.S);
        f32(in.T);
        f32(in.v * 100.0);
    }
}

void ExternalCalculations::ClearOptionResults() {
    boost::lock_guard<boost::mutex> lock(queueMutex);
    resultsQueue.clear();
}

void ExternalCalculations::Clear() {
    LOG_INFO << "ExternalCalcs::Clear";
    m_optionIVs.clear();
    ClearOptionResults();
}

void ExternalCalculations::Reset() {
    try {
        LOG_INFO << "reset data";
    } catch (...) {
        LOG_FATAL << "cauth unknown exception, SEH?";
    }
}

// ---- thin operations ----

void ExternalCalculations::getOptionMidPoint(long long foreignId, double& mid) {
    float strike = 0.0f;
    double expiry = 0.0, volatility = 0.0, dividendAmount = 0.0, dividendTime = 0.0, rate = 0.0, carry = 0.0;
    bool isPut = false;
    int model = 0;
    // The library call fills a whole set of inputs at once. Only mid is the caller's variable; the
    // others land in locals and are dropped.
    g_mqnCalcDll.GetOptionInputs(foreignId, strike, expiry, volatility, isPut, dividendAmount, dividendTime, rate,
                                 carry, model, mid);
}

void ExternalCalculations::updateRoot2UnderlyingMap(const std::string& underlying, const std::string& root) {
    g_mqnCalcDll.addRoot2UnderlyingMapping(underlying.c_str(), root.c_str());
}

void ExternalCalculations::setGlobalDateTime(double ms, std::time_t* seconds, std::tm* local) {
    std::time_t whole = 0;
    std::tm broken{};
    // Thrown before the library is touched, so a bad time leaves its date as it was and neither
    // output is written.
    if (!LocalDates::fromMilliseconds(ms, whole, broken)) throw std::logic_error(kDateError);
    const MqnSimpleDate date = LocalDates::toSimpleDate(broken);
    // Only the calendar date is set here; the time of day travels in each message instead.
    g_mqnCalcDll.SetGlobalDate(date.year, date.month, date.day);
    if (seconds) *seconds = whole;
    if (local) *local = broken;
}

// ---- option trees ----

std::uint32_t ExternalCalculations::strikeThousandths(float strike) {
    // The fraction left after scaling is cut, not rounded. A strike of 150.5 gives 150500.
    const float scaled = strike * 1000.0f;
    // Negated so that a NaN strike also ends here: converting NaN to an unsigned integer is
    // undefined.
    if (!(scaled > 0.0f)) return 0;
    // The bound is 2^32, the first float too large for the result type. The largest float below
    // it, 4294967040, still converts, while anything from the bound up, infinity included, is
    // capped because the conversion would be undefined.
    if (scaled >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(scaled);
}

MQNOptionIdentifier ExternalCalculations::makeIdentifier(const std::string& root, unsigned year, unsigned month0,
                                                         unsigned day, bool put, float strike) {
    MQNOptionIdentifier id;
    // The identifier is later copied as raw bytes into a message, so the bytes after a short root
    // must be a defined 0.
    std::memset(&id, 0, sizeof id);
    std::memcpy(id.root, root.data(), std::min(root.size(), sizeof id.root));
    // One byte holds the years since 2000: 2025 becomes 25, and years outside 2000 to 2255 would
    // wrap.
    id.year = static_cast<std::uint8_t>(year - 2000u);
    // One letter holds both the month and the side: calls use A to L, puts M to X. With month0
    // counted from 0, March is 2 and gives C for a call and O for a put. A month0 above 11 would
    // turn a call into a put's letter.
    id.month = static_cast<char>(static_cast<unsigned char>((put ? 'M' : 'A') + month0));
    id.day = static_cast<std::int8_t>(static_cast<std::uint8_t>(day));
    id.strike = strikeThousandths(strike);
    return id;
}

namespace {

template <class Option>
int registerCallAndPut(const std::string& root, const Option& o) {
    const auto idOf = [&](bool put) {
        return ExternalCalculations::makeIdentifier(root, o.m_year, o.m_month, o.m_day, put, o.m_strike);
    };
    const int nonStandard = static_cast<int>(o.m_nonStandard);
    // A negative return counts as one missing registration, the comparison converting to 0 or 1.
    // The put is tried even when the call was refused, so the sum is 0, 1 or 2.
    int missing = g_mqnCalcDll.registerOption(idOf(false), static_cast<long long>(o.m_callId), nonStandard) < 0;
    missing += g_mqnCalcDll.registerOption(idOf(true), static_cast<long long>(o.m_putId), nonStandard) < 0;
    return missing;
}

}  // namespace

int ExternalCalculations::registerOption(const std::string& root, const VO::OptionDescriptionVO& option) {
    return registerCallAndPut(root, option);
}

int ExternalCalculations::registerOption(const std::string& root, const VO::v3::OptionDescriptionVO& option) {
    return registerCallAndPut(root, option);
}

// ---- streamed quotes ----

template <class Stock>
void ExternalCalculations::processOptions(const std::string& root, std::uint32_t timeOfDay, const Stock& stock) {
    for (const auto& expiry : stock.m_expirations) {
        std::tm local{};
        // An expiry without a local date names no contract: its options are not sent.
        if (!LocalDates::fromMilliseconds(expiry.m_expiration, local)) continue;
        const MqnSimpleDate date = LocalDates::toSimpleDate(local);
        for (const auto& option : expiry.m_options) {
            // Before the message: the user-IV callback inside it looks the value up.
            m_optionIVs[option.m_id] = static_cast<double>(option.m_volatility) / 100.0;
            MqnShortMessage message = emptyMessage(timeOfDay);
            message.type = MqnMessageType(kMqnClassOption, kMqnKindQuote);
            message.unused2 = 0xFE;
            // The simple date counts months from 1 and makeIdentifier from 0, hence the
            // subtraction.
            const MQNOptionIdentifier id = makeIdentifier(root, date.year, date.month - 1u, date.day,
                                                          option.m_isPut, option.m_strike);
            static_assert(sizeof id <= sizeof message.symbol, "the identifier fits the symbol field");
            // For an option the symbol field carries the binary identifier instead of text; the
            // bytes after it stay 0.
            std::memcpy(message.symbol, &id, sizeof id);
            message.bid = option.m_bid;
            message.ask = option.m_ask;
            // The option's own id goes along as the foreign id, the key under which its volatility
            // was stored above.
            g_mqnCalcDll.ProcessMessage(&message, -1, option.m_id);
        }
    }
}

// Serves both packet versions, which only have to share the member names used here. The keys of
// m_stocks are pairs: the first part is the underlying symbol, the second the root under which its
// options are identified.
template <class Packet>
void ExternalCalculations::processImpl(const Packet& packet) {
    // A time before 1970 (or not a number) would wrap the time of day: the date error instead.
    if (!(packet.m_time >= 0.0)) throw std::logic_error(kDateError);
    std::time_t seconds = 0;
    std::tm local{};
    setGlobalDateTime(packet.m_time, &seconds, &local);
    double fraction = packet.m_time - static_cast<double>(seconds) * 1000.0;
    // Keeps the milliseconds within three digits, so they can neither spill into the seconds nor
    // be negative when converted to unsigned. A remainder of 999.6 becomes 999.
    fraction = std::min(std::max(fraction, 0.0), 999.0);
    // Packs the local time as decimal digits, hours first and milliseconds last: 09:30:15.250
    // becomes 90000000 + 3000000 + 15000 + 250 = 93015250. The largest ordinary time, 235959999,
    // fits 32 bits.
    const std::uint32_t timeOfDay = static_cast<std::uint32_t>(local.tm_hour) * 10000000u +
                                    static_cast<std::uint32_t>(local.tm_min) * 100000u +
                                    static_cast<std::uint32_t>(local.tm_sec) * 1000u +
                                    static_cast<std::uint32_t>(fraction);

    for (const auto& entry : packet.m_stocks) {
        const std::string& symbol = entry.first.first;
        const auto& stock = entry.second;
        const std::uint8_t securityClass = isIndexSymbol(symbol) ? kMqnClassIndex : kMqnClassStock;

        MqnShortMessage message = emptyMessage(timeOfDay);
        message.feedFlag = 1;
        // A symbol longer than 12 bytes is cut; a shorter one is followed by the zeros already in
        // the message.
        std::memcpy(message.symbol, symbol.data(), std::min<std::size_t>(symbol.size(), 12));
        // An exact comparison: a price equal to the last trade goes out as a trade carrying only
        // `last`. Any other price, NaN included, goes out as a quote carrying only bid and ask,
        // with `last` left at 0.
        if (stock.m_price == stock.m_last) {
            message.type = MqnMessageType(securityClass, kMqnKindTrade);
            message.last = stock.m_last;
        } else {
            message.type = MqnMessageType(securityClass, kMqnKindQuote);
            message.bid = stock.m_bid;
            message.ask = stock.m_ask;
        }
        g_mqnCalcDll.ProcessMessage(&message, -1, -1);
        processOptions(entry.first.second, timeOfDay, stock);
    }
}

void ExternalCalculations::process(const Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket& p) {
    processImpl(p);
}

void ExternalCalculations::v3::process(const Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket& p) {
    processImpl(p);
}

// ---- settings and deliverables ----

void ExternalCalculations::setStockSetting(const std::string& symbol, VO::StockSettingsVO& settings) {
    g_mqnCalcDll.UseUserRates(symbol.c_str(), settings.m_useUserInputs);
    std::vector<MqnYieldCurveData> points;
    points.reserve(settings.m_expiryDates.size());
    for (const double expiry : settings.m_expiryDates) {
        std::tm local{};
        // Skipped just as in the yield-curve callback, so the pushed curve and the one handed out
        // on request leave out the same expiries.
        if (!LocalDates::fromMilliseconds(expiry, local)) continue;
        MqnYieldCurveData point;
        std::memset(&point, 0, sizeof point);
        point.interestRate = settings.interestRate(expiry);
        point.stockRate = settings.stockRate(expiry);
        point.date = LocalDates::toSimpleDate(local);
        points.push_back(point);
    }
    // Without a usable expiry the count is 0 and data() may be null.
    g_mqnCalcDll.SetYieldCurve(symbol.c_str(), points.data(), static_cast<int>(points.size()));
    // No dividend values are passed here. The dividend callback reads them from the symbol's entry
    // in Calculations, not from `settings`, so that entry has to hold the new values before this
    // call.
    g_mqnCalcDll.RefreshDividends(symbol.c_str());
}

MqnOptionDeliveryItem ExternalCalculations::makeDeliveryItem(const VO::DeliveryItemVO& item) {
    MqnOptionDeliveryItem out;
    std::memset(&out, 0, sizeof out);
    out.quantity = item.m_quantity;
    std::memcpy(out.symbol, item.m_symbol.data(), std::min<std::size_t>(item.m_symbol.size(), 6));
    return out;
}

void ExternalCalculations::setDeliveryFormula(const std::string& symbol, const std::string& root, const double& cash,
                                              const std::vector<VO::DeliveryItemVO>& items) {
    std::vector<MqnOptionDeliveryItem> converted;
    converted.reserve(items.size());
    // The components keep the order of `items`; an empty list leaves only the cash amount to
    // deliver.
    for (const auto& item : items) converted.push_back(makeDeliveryItem(item));
    g_mqnCalcDll.SetOptionDelivery(symbol.c_str(), root.c_str(), cash, converted);
}
