#pragma once
// Records that cross the library's exported interface and the callback types (the 25 exports
// and their types: mqnExports.h). Little-endian, natural alignment except MqnCalcInputs (packed);
// both deliverables must agree on every offset, and both are built with the same standard
// library and Boost because several exports take references, vectors and a Boost map.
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

// Callbacks into the caller. None runs while the library holds a lock that a reading export
// takes: the result callback runs after its revaluation released the record's locks, the others
// inside the export that needs them before it locks anything of what it changes (the yield curve
// of a new underlying under the mutex that serialises the creation of underlyings, which no
// reading export takes). A callback may therefore call the reading exports
// (MarquonDllRequestOptionCalcInputs, MarquonDllGetOptionInputs, MarquonDllGetUnderlyingData,
// MarquonDllGetOptionsIdGroupedByExpiry, the two time-to-expiration exports), and they return;
// it calls no export that changes the library's state. An exception from a callback is logged;
// during MarquonDllRegisterOption it fails the registration, which then leaves nothing of itself,
// except from the dividend load, which comes once the record is live: that registration stands.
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

// Layouts are part of the interface: every size and offset both deliverables rely on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records cross the interface little-endian");
#define MQN_LAYOUT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "::" #field " offset")
static_assert(sizeof(OptionExpiryType) == 18, "OptionExpiryType is 18 bytes");
MQN_LAYOUT(OptionExpiryType, root, 0);
MQN_LAYOUT(OptionExpiryType, cycle, 6);
MQN_LAYOUT(OptionExpiryType, amSettled, 7);
MQN_LAYOUT(OptionExpiryType, european, 8);
MQN_LAYOUT(OptionExpiryType, closingTime, 9);

static_assert(sizeof(MqnSimpleDate) == 4, "MqnSimpleDate is 4 bytes");
MQN_LAYOUT(MqnSimpleDate, year, 0);
MQN_LAYOUT(MqnSimpleDate, month, 2);
MQN_LAYOUT(MqnSimpleDate, day, 3);

static_assert(sizeof(MqnFullCalcMessage) == 80, "MqnFullCalcMessage is 80 bytes");
MQN_LAYOUT(MqnFullCalcMessage, bidIV, 0);
MQN_LAYOUT(MqnFullCalcMessage, askIV, 8);
MQN_LAYOUT(MqnFullCalcMessage, midIV, 16);
MQN_LAYOUT(MqnFullCalcMessage, theo, 24);
MQN_LAYOUT(MqnFullCalcMessage, probability, 32);
MQN_LAYOUT(MqnFullCalcMessage, delta, 40);
MQN_LAYOUT(MqnFullCalcMessage, gamma, 48);
MQN_LAYOUT(MqnFullCalcMessage, theta, 56);
MQN_LAYOUT(MqnFullCalcMessage, vega, 64);
MQN_LAYOUT(MqnFullCalcMessage, rho, 72);

static_assert(sizeof(MqnShortMessage) == 40, "MqnShortMessage is 40 bytes");
MQN_LAYOUT(MqnShortMessage, unused0, 0);
MQN_LAYOUT(MqnShortMessage, type, 1);
MQN_LAYOUT(MqnShortMessage, unused2, 2);
MQN_LAYOUT(MqnShortMessage, feedFlag, 3);
MQN_LAYOUT(MqnShortMessage, unused4, 4);
MQN_LAYOUT(MqnShortMessage, time, 8);
MQN_LAYOUT(MqnShortMessage, symbol, 12);
MQN_LAYOUT(MqnShortMessage, last, 28);
MQN_LAYOUT(MqnShortMessage, bid, 32);
MQN_LAYOUT(MqnShortMessage, ask, 36);

static_assert(sizeof(MQNOptionIdentifier) == 12, "MQNOptionIdentifier is 12 bytes");
MQN_LAYOUT(MQNOptionIdentifier, root, 0);
MQN_LAYOUT(MQNOptionIdentifier, year, 5);
MQN_LAYOUT(MQNOptionIdentifier, month, 6);
MQN_LAYOUT(MQNOptionIdentifier, day, 7);
MQN_LAYOUT(MQNOptionIdentifier, strike, 8);

static_assert(sizeof(MqnCalcInputs) == 73, "MqnCalcInputs is 73 bytes, packed");
MQN_LAYOUT(MqnCalcInputs, T, 0);
MQN_LAYOUT(MqnCalcInputs, r, 8);
MQN_LAYOUT(MqnCalcInputs, b, 16);
MQN_LAYOUT(MqnCalcInputs, S, 24);
MQN_LAYOUT(MqnCalcInputs, v, 32);
MQN_LAYOUT(MqnCalcInputs, X, 40);
MQN_LAYOUT(MqnCalcInputs, model, 48);
MQN_LAYOUT(MqnCalcInputs, midIV, 49);
MQN_LAYOUT(MqnCalcInputs, divAmount, 57);
MQN_LAYOUT(MqnCalcInputs, divTime, 65);

static_assert(sizeof(MqnYieldCurveData) == 24, "MqnYieldCurveData is 24 bytes");
MQN_LAYOUT(MqnYieldCurveData, interestRate, 0);
MQN_LAYOUT(MqnYieldCurveData, stockRate, 8);
MQN_LAYOUT(MqnYieldCurveData, date, 16);
MQN_LAYOUT(MqnYieldCurveData, unused, 20);

static_assert(sizeof(MqnDividendData) == 16, "MqnDividendData is 16 bytes");
MQN_LAYOUT(MqnDividendData, amount, 0);
MQN_LAYOUT(MqnDividendData, kind, 8);
MQN_LAYOUT(MqnDividendData, date, 12);

static_assert(sizeof(MqnOptionDeliveryItem) == 16, "MqnOptionDeliveryItem is 16 bytes");
MQN_LAYOUT(MqnOptionDeliveryItem, quantity, 0);
MQN_LAYOUT(MqnOptionDeliveryItem, symbol, 8);

static_assert(sizeof(MarquonStockSettings) == 8, "MarquonStockSettings is 8 bytes");
MQN_LAYOUT(MarquonStockSettings, flags, 0);
MQN_LAYOUT(MarquonStockSettings, value, 4);

static_assert(sizeof(MqnInitSettings) == 96, "MqnInitSettings is 96 bytes");
MQN_LAYOUT(MqnInitSettings, result, 0);
MQN_LAYOUT(MqnInitSettings, dividends, 8);
MQN_LAYOUT(MqnInitSettings, yieldCurve, 16);
MQN_LAYOUT(MqnInitSettings, userIV, 24);
MQN_LAYOUT(MqnInitSettings, rootToUnderlying, 32);
MQN_LAYOUT(MqnInitSettings, nonStandardRoot, 40);
MQN_LAYOUT(MqnInitSettings, expiryType, 48);
MQN_LAYOUT(MqnInitSettings, threads, 56);
MQN_LAYOUT(MqnInitSettings, startDate, 60);
MQN_LAYOUT(MqnInitSettings, tradingDayWeight, 64);
MQN_LAYOUT(MqnInitSettings, weekendDayWeight, 72);
MQN_LAYOUT(MqnInitSettings, holidayWeight, 80);
MQN_LAYOUT(MqnInitSettings, halfDayWeight, 88);
#undef MQN_LAYOUT
