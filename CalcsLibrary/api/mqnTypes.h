#pragma once
// Records that cross the library's exported interface, the callback types and the types of the
// 25 exports. Little-endian, natural alignment except MqnCalcInputs (packed); both deliverables
// must agree on every offset, and both are built with the same standard library and Boost
// because several exports take references, vectors and a Boost map.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/unordered_map.hpp>

// One entry of the expiry-type table (18 bytes). The text fields may arrive without a terminator.
struct OptionExpiryType {
    char root[6];         // NUL-terminated when shorter than 6
    char cycle;           // 'S' standard, 'W' weekly, 'Q' quarterly
    char amSettled;       // '1' yes
    char european;        // '1' yes
    char closingTime[9];  // "HH:MM:SS"; hours and minutes are used
};

// A calendar date; all three fields 0 is the zero date.
struct MqnSimpleDate {
    std::uint16_t year;
    std::uint8_t month;  // 1 to 12
    std::uint8_t day;
};

// The result of one option (kind 12), all zero in an underlying notification (kind 11).
struct MqnFullCalcMessage {
    double bidIV;        // decimal fractions
    double askIV;
    double midIV;
    double theo;
    double probability;  // percent
    double delta;        // |delta| x 100
    double gamma;        // x 100
    double theta;        // per calendar day x 100, never positive
    double vega;         // per unit of volatility
    double rho;
};

// One market-data message.
struct MqnShortMessage {
    std::uint8_t unused0;
    std::uint8_t type;  // bits 7-5 security class (2 stock, 7 index, 4 option), bits 4-0 kind (1 trade, 2 quote)
    std::uint8_t unused2;
    std::uint8_t feedFlag;
    std::uint8_t unused4[4];
    std::uint32_t time;  // HHMMSSmmm
    char symbol[16];     // underlying messages: NUL-terminated inside the field
    float last;
    float bid;
    float ask;
};

enum MqnSecurityClass : std::uint8_t { kMqnClassStock = 2, kMqnClassOption = 4, kMqnClassIndex = 7 };
enum MqnMessageKind : std::uint8_t { kMqnKindTrade = 1, kMqnKindQuote = 2 };
inline constexpr std::uint8_t MqnMessageType(std::uint8_t securityClass, std::uint8_t kind) {
    return static_cast<std::uint8_t>((securityClass << 5) | (kind & 0x1F));
}

// The contract of an option.
struct MQNOptionIdentifier {
    char root[5];  // zero-padded; a 5-character root has no terminator
    std::uint8_t year;   // minus 2000
    char month;          // 'A'-'L' calls January-December, 'M'-'X' puts
    std::int8_t day;
    std::uint32_t strike;  // x 1000
};

// Inputs of an option's last valuation.
#pragma pack(push, 1)
struct MqnCalcInputs {
    double T;  // years
    double r;
    double b;
    double S;
    double v;  // decimal
    double X;
    std::uint8_t model;
    double midIV;
    double divAmount;  // first dividend of the schedule, 0 when none
    double divTime;
};
#pragma pack(pop)

// One monthly yield-curve point.
struct MqnYieldCurveData {
    double interestRate;
    double stockRate;
    MqnSimpleDate date;
    std::uint8_t unused[4];
};

// One dividend; kind 11 is left out of the pricing schedule.
struct MqnDividendData {
    double amount;
    std::int32_t kind;
    MqnSimpleDate date;
};

// One component of a non-standard deliverable.
struct MqnOptionDeliveryItem {
    double quantity;  // shares per contract
    char symbol[8];   // NUL-terminated inside the field
};

struct MarquonStockSettings {
    std::uint32_t flags;  // bit 0: value present
    std::int32_t value;
};

// Callbacks into the caller.
using MqnResultCallback = void (*)(const MqnFullCalcMessage* message, int kind, int index, long long foreignId);
using MqnDividendCallback = int (*)(const char* symbol, const MqnSimpleDate& from, const MqnSimpleDate& to,
                                    MqnDividendData* out, int capacity);
using MqnYieldCurveCallback = int (*)(const char* symbol, const MqnSimpleDate& date, MqnYieldCurveData* out,
                                      int capacity);
using MqnUserIVCallback = bool (*)(long long foreignId, double& volatility);
using MqnRootToUnderlyingCallback = bool (*)(const char* root, unsigned rootLength, char* out, unsigned outCapacity);
using MqnNonStandardRootCallback = bool (*)(const char* root);
using MqnExpiryTypeCallback = bool (*)(const char* root, unsigned char cycle, bool& amSettled, bool& european);

// The argument of InitalizeDll; a null slot means no callback.
struct MqnInitSettings {
    MqnResultCallback result;
    MqnDividendCallback dividends;
    MqnYieldCurveCallback yieldCurve;
    MqnUserIVCallback userIV;
    MqnRootToUnderlyingCallback rootToUnderlying;
    MqnNonStandardRootCallback nonStandardRoot;
    MqnExpiryTypeCallback expiryType;
    std::uint32_t threads;  // at most 16 are started
    MqnSimpleDate startDate;
    double tradingDayWeight;
    double weekendDayWeight;
    double holidayWeight;
    double halfDayWeight;
};

using MqnOptionsByExpiry = boost::unordered_map<double, std::vector<long long>>;

// Types of the 25 exports.
using MarquonDllProcessMessageFn = void (*)(const MqnShortMessage* message, int foreignId32, long long foreignId64);
using InitalizeDllFn = void (*)(const MqnInitSettings* settings);
using DeInitalizeDllFn = void (*)();
using MarquonDllSetGlobalDateFn = void (*)(unsigned short year, unsigned char month, unsigned char day);
using MarquonDllRequestOptionCalcInputsFn = int (*)(long long index, MqnCalcInputs& inputs);
using MarquonDllSetYieldCurveFn = void (*)(const char* symbol, const MqnYieldCurveData* points, int count);
using MarquonDllPurgeProcessingQueuesFn = void (*)();
using MarquonDllRefreshDividendsFn = void (*)(const char* symbol);
using MarquonDllGetOptionInputsFn = void (*)(long long foreignId, float& strike, double& expiry, double& volatility,
                                             bool& isPut, double& dividendAmount, double& dividendTime, double& rate,
                                             double& carry, int& model, double& midPrice);
using MarquonDllCalcGreeksFn = void (*)(char exerciseStyle, int nonStandard, char right, const double& S,
                                        const double& r, const double& b, const double& T, const double& v,
                                        const double& X, int model, const std::vector<double>& amounts,
                                        const std::vector<double>& times, double& vega, double& theta, double& rho,
                                        double& delta, double& gamma);
using MarquonDllCalcTheoPriceFn = double (*)(int model, bool european, int nonStandard, char right, const double& S,
                                             const double& X, const double& T, const double& r, const double& b,
                                             const double& v, const std::vector<double>& amounts,
                                             const std::vector<double>& times);
using MarquonDllGlobalCalcIVFn = int (*)(double& volatility, char right, const std::vector<double>& amounts,
                                         const std::vector<double>& times, double S, double X, double T, double r,
                                         double b, double price, int model, double startVolatility, int steps,
                                         bool debug);
using MarquonDllCleanUpRecordsFn = void (*)();
using MarquonDllTerminateThreadsFn = bool (*)();
using MarquonDllSetOptionExpiryTypesFn = int (*)(const OptionExpiryType* types, int count);
using MarquonDllSetStockSettingsFn = bool (*)(const char* symbol, const MarquonStockSettings* settings);
using MarquonDllGetOptionsIdGroupedByExpiryFn = bool (*)(const char* symbol, MqnOptionsByExpiry& byExpiry);
using MarquonDllGetUnderlyingDataFn = void (*)(const char* symbol, double& bid, double& ask, double& last);
using MarquonDllRegisterOptionFn = int (*)(const MQNOptionIdentifier& id, long long foreignId, int nonStandard);
using MarquonDllSetOptionDeliveryFn = void (*)(const char* underlying, const char* root, const double& cash,
                                               const std::vector<MqnOptionDeliveryItem>& items);
using MarquonDllCalcWeightedTimeToExpirationFn = double (*)(long long foreignId, const double& seconds);
using MarquonDllCalcCalendarTimeToExpirationFn = double (*)(long long foreignId, const double& seconds);
using MarquonDllInitLoggerFn = void (*)(const char* pattern);
using MarquonDllUseUserRatesFn = void (*)(const char* symbol, bool useUserRates);
using MarquonDllAddRoot2SymbolMappingFn = void (*)(const char* underlying, const char* root);

// Layouts are part of the interface.
static_assert(sizeof(OptionExpiryType) == 18, "OptionExpiryType is 18 bytes");
static_assert(offsetof(OptionExpiryType, cycle) == 6 && offsetof(OptionExpiryType, amSettled) == 7 &&
                  offsetof(OptionExpiryType, european) == 8 && offsetof(OptionExpiryType, closingTime) == 9,
              "OptionExpiryType layout");
static_assert(sizeof(MqnSimpleDate) == 4 && offsetof(MqnSimpleDate, month) == 2 && offsetof(MqnSimpleDate, day) == 3,
              "MqnSimpleDate layout");
static_assert(sizeof(MqnFullCalcMessage) == 80 && offsetof(MqnFullCalcMessage, theo) == 24 &&
                  offsetof(MqnFullCalcMessage, rho) == 72,
              "MqnFullCalcMessage layout");
static_assert(sizeof(MqnShortMessage) == 40 && offsetof(MqnShortMessage, type) == 1 &&
                  offsetof(MqnShortMessage, feedFlag) == 3 && offsetof(MqnShortMessage, time) == 8 &&
                  offsetof(MqnShortMessage, symbol) == 12 && offsetof(MqnShortMessage, last) == 28 &&
                  offsetof(MqnShortMessage, bid) == 32 && offsetof(MqnShortMessage, ask) == 36,
              "MqnShortMessage layout");
static_assert(sizeof(MQNOptionIdentifier) == 12 && offsetof(MQNOptionIdentifier, year) == 5 &&
                  offsetof(MQNOptionIdentifier, month) == 6 && offsetof(MQNOptionIdentifier, day) == 7 &&
                  offsetof(MQNOptionIdentifier, strike) == 8,
              "MQNOptionIdentifier layout");
static_assert(sizeof(MqnCalcInputs) == 73 && offsetof(MqnCalcInputs, X) == 40 && offsetof(MqnCalcInputs, model) == 48 &&
                  offsetof(MqnCalcInputs, midIV) == 49 && offsetof(MqnCalcInputs, divAmount) == 57 &&
                  offsetof(MqnCalcInputs, divTime) == 65,
              "MqnCalcInputs layout");
static_assert(sizeof(MqnYieldCurveData) == 24 && offsetof(MqnYieldCurveData, stockRate) == 8 &&
                  offsetof(MqnYieldCurveData, date) == 16,
              "MqnYieldCurveData layout");
static_assert(sizeof(MqnDividendData) == 16 && offsetof(MqnDividendData, kind) == 8 &&
                  offsetof(MqnDividendData, date) == 12,
              "MqnDividendData layout");
static_assert(sizeof(MqnOptionDeliveryItem) == 16 && offsetof(MqnOptionDeliveryItem, symbol) == 8,
              "MqnOptionDeliveryItem layout");
static_assert(sizeof(MarquonStockSettings) == 8 && offsetof(MarquonStockSettings, value) == 4,
              "MarquonStockSettings layout");
static_assert(sizeof(MqnInitSettings) == 96 && offsetof(MqnInitSettings, expiryType) == 48 &&
                  offsetof(MqnInitSettings, threads) == 56 && offsetof(MqnInitSettings, startDate) == 60 &&
                  offsetof(MqnInitSettings, tradingDayWeight) == 64 && offsetof(MqnInitSettings, halfDayWeight) == 88,
              "MqnInitSettings layout");
