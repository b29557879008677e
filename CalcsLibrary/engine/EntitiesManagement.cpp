#include "engine/EntitiesManagement.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "marketdata/YieldCurve.h"

CHashContainer<CBaseUnderlyingRecord, std::string, boost::unordered_map<std::string, CBaseUnderlyingRecord*>>
    g_underlyingHashContainer;
CThreadSafeLockingMap<std::string, std::string> g_root2SymbolMapping;
boost::mutex g_attachUnderlyingMutex;

const char* const s_Optionable2[kOptionable2Count] = {
    "^AUM", "^AUX", "^AVSP", "^BKX", "^CDD", "^DJX",   "^EPX", "^EUI", "^EUU",   "^GBP", "^GVZ",
    "^HGX", "^MNX", "^NDX",  "^OEX", "^OSX", "^RUT",   "^SML", "^SOX", "^SPX",   "^SPXPM", "^UTY",
    "^VXEEM", "^VIX", "^XAU", "^XDA", "^XDB", "^XDC", "^XDE", "^XDS", "^XEO", "^XSP"};

void OptionRootToUnderlying(const char* root, int rootLength, char* out, int outCapacity) {
    if (!root || !out || rootLength < 1 || outCapacity < 1)
        return;
    std::memset(out, 0, static_cast<std::size_t>(outCapacity));
    const std::size_t rootSize = strnlen(root, static_cast<std::size_t>(rootLength));
    const std::size_t capacity = static_cast<std::size_t>(outCapacity);

    std::string mapped;
    if (g_root2SymbolMapping.GetValue(std::string(root, rootSize), mapped)) {
        std::memcpy(out, mapped.data(), std::min(mapped.size(), capacity));
        return;
    }

    // The symbol ends before the root's first digit.
    std::string symbol;
    for (std::size_t i = 0; i < rootSize && i < capacity; ++i) {
        if (std::isdigit(static_cast<unsigned char>(root[i])))
            break;
        symbol += root[i];
    }
    if (symbol.empty())
        return;
    if (symbol.compare(0, 4, "SPXW") == 0 || symbol.compare(0, 4, "SPXQ") == 0 || symbol.compare(0, 4, "SPYJ") == 0) {
        symbol.resize(3);
    } else {
        std::string withoutDots;
        for (char c : symbol)
            if (c != '.')
                withoutDots += c;
        symbol.swap(withoutDots);
    }
    for (const char* index : s_Optionable2) {
        if (symbol == index + 1) {
            symbol = index;
            break;
        }
    }
    std::memcpy(out, symbol.data(), std::min(symbol.size(), capacity));
}

void addRoot2SymbolMap(const char* underlying, const char* root) {
    if (!underlying || !root)
        return;
    g_root2SymbolMapping.SetValue(root, underlying);
}

void SetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count) {
    if (count < 1 || !points)
        return;
    std::vector<CYieldCurve::MonthPoint> months;
    months.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const MqnYieldCurveData& point = points[i];
        months.push_back({Date(point.date.year, point.date.month, point.date.day), point.interestRate,
                          point.stockRate});
    }
    // Built aside and put in place at once: processing threads price from it meanwhile.
    g_yieldCurve.ReplaceCurve(symbol, months);
}
