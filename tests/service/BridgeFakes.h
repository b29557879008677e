#pragma once
// Fake exports that record what the bridge and the handlers pass to the library, bound on the
// service's loader for one test. The option-quote fake asks the user-IV callback, as the library
// does inside MarquonDllProcessMessage, and records what it answered.
#include <cstring>
#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/DllBridge.h"
#include "tests/service/FakeCalcDll.h"

namespace bridge_test {

struct Message {
    MqnShortMessage message;
    int id32;
    long long id64;
    bool hasUserIV;
    double userIV;
};

struct Registration {
    MQNOptionIdentifier id;
    long long foreignId;
    int nonStandard;
};

struct Curve {
    std::string symbol;
    std::vector<MqnYieldCurveData> points;
    int count;
};

struct Delivery {
    std::string symbol, root;
    double cash;
    std::vector<MqnOptionDeliveryItem> items;
};

struct Recorded {
    std::vector<std::string> calls;  // export names in call order
    std::vector<Message> messages;
    std::vector<Registration> registrations;
    std::vector<MqnSimpleDate> dates;
    std::vector<std::pair<std::string, bool>> userRates;
    std::vector<Curve> curves;
    std::vector<std::string> refreshed;
    std::vector<Delivery> deliveries;
    std::vector<std::pair<std::string, std::string>> rootMaps;  // underlying, root
    std::size_t registrationsTaken = static_cast<std::size_t>(-1);  // later registrations give -1
};

inline Recorded& recorded() {
    static Recorded r;
    return r;
}

inline void fakeProcessMessage(const MqnShortMessage* m, int id32, long long id64) {
    Message rec{*m, id32, id64, false, 0.0};
    if ((m->type >> 5) == kMqnClassOption) rec.hasUserIV = ExternalCalculations::mqnCalcDllRequestUserIV(id64, rec.userIV);
    recorded().calls.push_back("ProcessMessage");
    recorded().messages.push_back(rec);
}
inline void fakeSetGlobalDate(unsigned short y, unsigned char m, unsigned char d) {
    recorded().calls.push_back("SetGlobalDate");
    recorded().dates.push_back(MqnSimpleDate{y, m, d});
}
inline int fakeRegisterOption(const MQNOptionIdentifier& id, long long fid, int nonStandard) {
    recorded().calls.push_back("RegisterOption");
    recorded().registrations.push_back(Registration{id, fid, nonStandard});
    const std::size_t index = recorded().registrations.size() - 1;
    return index < recorded().registrationsTaken ? static_cast<int>(index) : -1;
}
inline void fakeUseUserRates(const char* symbol, bool use) {
    recorded().calls.push_back("UseUserRates");
    recorded().userRates.emplace_back(symbol, use);
}
inline void fakeSetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    recorded().calls.push_back("SetYieldCurve");
    recorded().curves.push_back(Curve{symbol ? symbol : "", std::vector<MqnYieldCurveData>(points, points + count), count});
}
inline void fakeRefreshDividends(const char* symbol) {
    recorded().calls.push_back("RefreshDividends");
    recorded().refreshed.emplace_back(symbol);
}
inline void fakeSetOptionDelivery(const char* symbol, const char* root, const double& cash,
                                  const std::vector<MqnOptionDeliveryItem>& items) {
    recorded().calls.push_back("SetOptionDelivery");
    recorded().deliveries.push_back(Delivery{symbol, root, cash, items});
}
inline void fakeAddRoot2SymbolMapping(const char* underlying, const char* root) {
    recorded().calls.push_back("AddRoot2SymbolMapping");
    recorded().rootMaps.emplace_back(underlying, root);
}

// Every fake bound, nothing recorded, the bridge and the settings empty.
class FakeLibrary {
public:
    FakeLibrary() {
        recorded() = Recorded();
        ExternalCalculations::Clear();
        Calculations::instance().m_stockSettings.clear();
        FakeCalcDll::ProcessMessage(&fakeProcessMessage);
        FakeCalcDll::SetGlobalDate(&fakeSetGlobalDate);
        FakeCalcDll::RegisterOption(&fakeRegisterOption);
        FakeCalcDll::UseUserRates(&fakeUseUserRates);
        FakeCalcDll::SetYieldCurve(&fakeSetYieldCurve);
        FakeCalcDll::RefreshDividends(&fakeRefreshDividends);
        FakeCalcDll::SetOptionDelivery(&fakeSetOptionDelivery);
        FakeCalcDll::AddRoot2SymbolMapping(&fakeAddRoot2SymbolMapping);
    }
    ~FakeLibrary() {
        ExternalCalculations::Clear();
        Calculations::instance().m_stockSettings.clear();
    }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

private:
    FakeCalcDllScope m_scope;
};

// Milliseconds since 1970 of a local time in the zone the test has set.
inline double localMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    std::tm t{};
    // tm counts years from 1900 and months from 0: January 2026 is 126 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // With -1, mktime decides whether daylight saving applies; 0 would shift summer times by an
    // hour.
    t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t)) * 1000.0 + ms;
}

}  // namespace bridge_test
