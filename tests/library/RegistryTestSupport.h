#pragma once
// Test aid: options registered through entity management on a fixed clock and a flat curve, and
// the clean-up of everything afterwards (the registry is process-wide).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/marketdata/ExpiryType.h"
#include "CalcsLibrary/marketdata/YieldCurve.h"
#include "tests/library/EngineTestSupport.h"

namespace registry {

// An identifier; monthCode as on the wire ('A'-'L' calls, 'M'-'X' puts).
inline MQNOptionIdentifier Id(const char* root, int year, char monthCode, int day, double strike) {
    MQNOptionIdentifier id{};
    std::memcpy(id.root, root, strnlen(root, sizeof id.root));  // zero-padded, unterminated at 5
    id.year = static_cast<uint8_t>(year - 2000);
    id.month = monthCode;
    id.day = static_cast<int8_t>(day);
    id.strike = static_cast<uint32_t>(strike * 1000.0 + 0.5);
    return id;
}

// The month code of a call (put = call + 12 letters).
inline char CallCode(int month) { return static_cast<char>('A' + month - 1); }
inline char PutCode(int month) { return static_cast<char>('M' + month - 1); }

// A flat global curve of 120 months from the first month.
inline void FlatCurve(int year, int month, double interest, double stock = 0.0) {
    std::vector<MqnYieldCurveData> points(120);
    for (int i = 0; i < 120; ++i) {
        points[i].interestRate = interest;
        points[i].stockRate = stock;
        points[i].date = MqnSimpleDate{static_cast<uint16_t>(year + (month - 1 + i) / 12),
                                       static_cast<uint8_t>((month - 1 + i) % 12 + 1), 1};
    }
    SetYieldCurve(nullptr, points.data(), 120);
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        CGlobalClock::ResetToDate(2024, 3, 1);
        CGlobalClock::SetTimeOfDay(100000000);  // 10:00:00.000
        FlatCurve(2024, 3, 0.05);
    }
    void TearDown() override {
        CleanUpRecords();
        CGlobalClock::Reset();
        g_optionExpiryTypes.Clear();
        g_ClientDiviCallback.store(nullptr);
        g_ClientYieldCallback.store(nullptr);
        g_OptionRootToUnderlying.store(nullptr);
        g_OptionGetExpiryType.store(nullptr);
        CGlobalSettings::nMAX_OPTION_RECORDS.store(CGlobalSettings::kDefaultMaxOptionRecords);
        CGlobalSettings::nMAX_OPTION_GROUPS.store(CGlobalSettings::kDefaultMaxOptionGroups);
        CGlobalSettings::nMAX_UNDERLYINGS.store(CGlobalSettings::kDefaultMaxUnderlyings);
    }
};

}  // namespace registry
