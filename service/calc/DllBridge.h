#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>

#include "CalcsLibrary/base/mqnTypes.h"
#include "service/calc/BridgeVO.h"
#include "service/calc/StockSettingsVO.h"

namespace Packets {
namespace Incoming {
namespace v2 {
class CalculateIndividualOptionTheosAndGreeksPacket;
}
namespace v3 {
class CalculateIndividualOptionTheosAndGreeksPacket;
}
}  // namespace Incoming
}  // namespace Packets

// The service's half of the conversation with the pricing library: its four callbacks, the
// option results waiting for the session's result poller, the client's option volatilities and
// the operations that turn requests into library calls. No instances; the state is static.
class ExternalCalculations {
public:
    // One option's latest result and the inputs of the same valuation.
    struct OptionCalcResult {
        MqnFullCalcMessage message;
        MqnCalcInputs inputs;
        long long foreignId;
    };

    // The library's file, beside the executable.
    static constexpr const char* kLibraryFileName = "libmqnCalcsLib.dylib";

    // Start-up: callbacks, 4 processing threads, load, log pattern, self-test. Either argument
    // may be null (bare library name, default pattern). False after any failure.
    static bool InitCalcDLL(const char* libraryPath, const char* logPattern);

    // The library's callbacks. None lets an exception out: a failure is logged and the callback
    // answers nothing.
    static void mqnCalcDllMessageCallback(const MqnFullCalcMessage* message, int kind, int index,
                                          long long foreignId);
    static int mqnCalcDllYieldCurveCallback(const char* symbol, const MqnSimpleDate& date, MqnYieldCurveData* out,
                                            int capacity);
    static int mqnCalcDllDividendCallback(const char* symbol, const MqnSimpleDate& from, const MqnSimpleDate& to,
                                          MqnDividendData* out, int capacity);
    static bool mqnCalcDllRequestUserIV(long long foreignId, double& volatility);

    // Fills `packet` with one pushed result packet of every result collected since the last call;
    // leaves it untouched when there is none.
    static void FlushOptionResults(std::vector<char>& packet);
    // Discards the results not yet flushed.
    static void ClearOptionResults();
    // Empties the per-connection state: the option volatilities, then the waiting results.
    static void Clear();
    // Logs only; every registration, setting and result stays.
    static void Reset();

    // The option's current mid price in the library; an unknown id leaves mid unchanged.
    static void getOptionMidPoint(long long foreignId, double& mid);
    static void updateRoot2UnderlyingMap(const std::string& underlying, const std::string& root);

    // Sets the library's date from a request time (ms since 1970). Throws std::logic_error when
    // the time has no local date. Optionally hands back the whole seconds and the local time.
    static void setGlobalDateTime(double ms, std::time_t* seconds = nullptr, std::tm* local = nullptr);

    // Registers the call and the put of one strike of an option tree; returns how many of the two
    // the library did not register (refused, or not creatable).
    static int registerOption(const std::string& root, const VO::OptionDescriptionVO& option);
    static int registerOption(const std::string& root, const VO::v3::OptionDescriptionVO& option);

    // Streamed quotes: the library's date and time, then per stock its underlying message and
    // the messages of its options.
    static void process(const Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket& packet);
    struct v3 {
        static void process(const Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket& packet);
    };

    // Passes one symbol's rates and dividends to the library.
    static void setStockSetting(const std::string& symbol, VO::StockSettingsVO& settings);
    // Passes one root's deliverable to the library, which revalues the root's options at once.
    static void setDeliveryFormula(const std::string& symbol, const std::string& root, const double& cash,
                                   const std::vector<VO::DeliveryItemVO>& items);

    // The library's contract of an option (root cut to five bytes, strike in thousandths).
    static MQNOptionIdentifier makeIdentifier(const std::string& root, unsigned year, unsigned month0,
                                              unsigned day, bool put, float strike);
    // The strike in thousandths: not a number or not above 0 gives 0, beyond u32 its maximum.
    static std::uint32_t strikeThousandths(float strike);
    // The library's component record: the first six bytes of the symbol, zero-filled.
    static MqnOptionDeliveryItem makeDeliveryItem(const VO::DeliveryItemVO& item);

private:
    // Both versions of the streamed quotes; instantiated in the bridge's own file only.
    template <class Packet>
    static void processImpl(const Packet& packet);
    template <class Stock>
    static void processOptions(const std::string& root, std::uint32_t timeOfDay, const Stock& stock);

    // Never destroyed: the library's processing threads may still deliver results while the
    // process exits.
    static boost::unordered_map<long long, double>& m_optionIVs;  // client volatility by foreign id, fraction
    static std::map<long long, OptionCalcResult>& resultsQueue;    // results not yet sent, by foreign id
    static boost::mutex& queueMutex;                                // guards resultsQueue
};
