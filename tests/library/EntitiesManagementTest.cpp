// Entity management: roots to underlying symbols, yield-curve loading, underlying and option
// records from identifiers, and the clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "CalcsLibrary/marketdata/YieldCurve.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Polling.h"
#include "tests/library/RegistryTestSupport.h"

using registry::CallCode;
using registry::Id;
using registry::PutCode;
using namespace std::chrono_literals;

namespace {

// Runs one lookup with room for 15 characters in a 16-byte buffer. The last byte is a sentinel
// that must survive. A 15-character result fills its room without a terminator, so one is put over
// the sentinel afterwards; shorter results must end themselves, or the 'x' filling would show up
// in the returned string.
std::string rootToSymbol(const char* root) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    OptionRootToUnderlying(root, 5, out, 15);
    EXPECT_EQ(out[15], 'x') << "wrote past its capacity";
    out[15] = '\0';
    return out;
}

// Builds one curve point; the casts only narrow the values to the date's field widths, with no
// range check.
MqnYieldCurveData point(int year, int month, int day, double interest, double stock) {
    MqnYieldCurveData p{};
    p.interestRate = interest;
    p.stockRate = stock;
    p.date = MqnSimpleDate{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
    return p;
}

}  // namespace

// Each row passes a length of 5, the size of the root field, even for shorter roots, so the lookup
// has to stop at the terminator too. The global mapping is cleared before and after, as it
// outlives the test.
TEST(EntitiesRoots, RootToUnderlyingTable) {
    g_root2SymbolMapping.ClearMap();
    addRoot2SymbolMap("IBM", "IBMX");
    addRoot2SymbolMap("NEW", "ABC9");  // a mapped root wins over the digit rule
    struct Row {
        const char* root;
        const char* symbol;
    };
    // Without a mapping a root is cut at its first digit, so AB1C gives AB and 1ABC gives an empty
    // string. A dot is dropped, index roots gain a caret, and their names are matched by case,
    // which leaves vix as it is.
    const std::vector<Row> rows = {
        {"ABC", "ABC"},     {"ABC7", "ABC"},      {"AB1C", "AB"},      {"SPXW", "^SPX"},   {"SPXQ", "^SPX"},
        {"SPYJ", "SPY"},    {"VIX", "^VIX"},      {"RUT", "^RUT"},     {"SPXPM", "^SPXPM"}, {"1ABC", ""},
        {"IBMX", "IBM"},    {"ABC9", "NEW"},      {"BRK.B", "BRKB"},   {"XSP", "^XSP"},    {"vix", "vix"},
    };
    for (const auto& row : rows) EXPECT_EQ(rootToSymbol(row.root), row.symbol) << row.root;

    // The mapping is replaced, and a mapped symbol is cut to the capacity.
    addRoot2SymbolMap("IBM2", "IBMX");
    // The symbol is the first argument and the root the second: the later entry for IBMX wins over
    // the earlier one.
    EXPECT_EQ(rootToSymbol("IBMX"), "IBM2");
    addRoot2SymbolMap("ABCDEFGHIJKLMNOPQRST", "LONG");
    EXPECT_EQ(rootToSymbol("LONG"), "ABCDEFGHIJKLMNO");
    g_root2SymbolMapping.ClearMap();
}

TEST(EntitiesRoots, FiveCharacterRootWithoutTerminatorIsReadWithinItsField) {
    g_root2SymbolMapping.ClearMap();
    // A read that ran on past the given length would return some of the Z characters.
    const char field[8] = {'A', 'B', 'C', 'D', 'E', 'Z', 'Z', 'Z'};  // the identifier's 5 bytes, then more
    char out[16];
    OptionRootToUnderlying(field, 5, out, 15);
    EXPECT_STREQ(out, "ABCDE");
    // Nothing for missing arguments; the buffer stays as it was.
    std::memset(out, 'x', sizeof out);
    // A null root, a zero length and a zero capacity each return before anything is written, not
    // even an empty string.
    OptionRootToUnderlying(nullptr, 5, out, 15);
    OptionRootToUnderlying(field, 0, out, 15);
    OptionRootToUnderlying(field, 5, out, 0);
    EXPECT_EQ(out[0], 'x');
}

TEST(EntitiesYieldCurve, LoadsLikeItsStepsAndIgnoresEmptyLoads) {
    // The step-by-step load the one-step replacement must equal.
    CYieldCurve* const keep = CYieldCurve::s_pSingleton;
    // The static pointer is saved before this second curve is constructed and put back after it,
    // so that the singleton is the same as before whatever the constructor does to it.
    CYieldCurve reference;
    CYieldCurve::s_pSingleton = keep;
    // Months count from January 2027, so June 2037 has index 125 and falls outside the 120 months.
    // Both outlying points carry 0.9, a rate that would stand out if it were stored.
    const std::vector<MqnYieldCurveData> global = {point(2027, 1, 15, 0.02, 0.001), point(2027, 4, 15, 0.05, 0.002),
                                                   point(2026, 12, 1, 0.9, 0.9),  // before the first month
                                                   point(2037, 6, 1, 0.9, 0.9)};  // past month 119
    const std::vector<MqnYieldCurveData> own = {point(2027, 3, 1, 0.03, 0.01), point(2027, 6, 1, 0.04, 0.02)};

    // The stock is registered and given a rate first, to show that a load discards what the symbol
    // held and doesn't merge into it.
    g_yieldCurve.RegisterStock("CURVE1");
    g_yieldCurve.SetInterestRateForMonth("CURVE1", Date(2027, 9, 1), 0.7);  // replaced by the load
    SetYieldCurve(nullptr, global.data(), static_cast<int>(global.size()));
    SetYieldCurve("CURVE1", own.data(), static_cast<int>(own.size()));

    reference.RegisterStock(nullptr);
    // The first month is that of the first array element, not the earliest date: December 2026 is
    // also in the list but doesn't move the start.
    reference.SetFirstMonth(nullptr, Date(2027, 1, 15));
    for (const auto& p : global) {
        const Date d(p.date.year, p.date.month, p.date.day);
        reference.SetInterestRateForMonth(nullptr, d, p.interestRate);
        reference.SetStockRateForMonth(nullptr, d, p.stockRate);
    }
    // Interpolation runs once, after all global points are in and before CURVE1 is registered. The
    // own curve is filled without this call, and the one-step load has to give the same rates.
    reference.InterpolateMissingMonths();
    reference.RegisterStock("CURVE1");
    reference.SetFirstMonth("CURVE1", Date(2027, 3, 1));
    for (const auto& p : own) {
        const Date d(p.date.year, p.date.month, p.date.day);
        reference.SetInterestRateForMonth("CURVE1", d, p.interestRate);
        reference.SetStockRateForMonth("CURVE1", d, p.stockRate);
    }

    EXPECT_EQ(g_yieldCurve.GetFirstMonth(), Date(2027, 1, 15));
    // January 0.02 to April 0.05 is 0.01 a month, hence 0.03 in February.
    EXPECT_NEAR(g_yieldCurve.GetInterestRateForMonth(Date(2027, 2, 1)), 0.03, 1e-12);  // interpolated
    // Walks from December 2026 (month 0) to September 2037 (month 129), so dates before the first
    // month and beyond the last stored one are compared as well. The comparison is exact, with no
    // tolerance.
    for (int month = 0; month < 130; ++month) {
        const Date d(2026 + (month + 11) / 12, (month + 11) % 12 + 1, 20);
        // The null symbol asks for the global curve, CURVE1 for its own; MSFT is given no curve in
        // this test.
        for (const char* symbol : {static_cast<const char*>(nullptr), "CURVE1", "MSFT"}) {
            EXPECT_EQ(g_yieldCurve.GetInterestRateForMonth(symbol, d), reference.GetInterestRateForMonth(symbol, d))
                << month;
            EXPECT_EQ(g_yieldCurve.GetStockRateForMonth(symbol, d), reference.GetStockRateForMonth(symbol, d))
                << month;
        }
    }

    SetYieldCurve("CURVE1", own.data(), 0);
    SetYieldCurve("CURVE1", nullptr, 3);
    // July lies after the last own point, June at 0.04, and must still read that rate after a zero
    // count and a null array.
    EXPECT_EQ(g_yieldCurve.GetInterestRateForMonth("CURVE1", Date(2027, 7, 1)), 0.04);
}

TEST(EntitiesYieldCurve, ReadersNeverSeeAHalfWrittenCurve) {
    // Two complete curves loaded in turn; a reader must only ever see one or the other.
    std::vector<MqnYieldCurveData> low, high;
    // Each curve holds one rate for all 24 months, January 2027 to December 2028. The month the
    // reader asks for lies inside, so a complete curve can only answer 0.01 or 0.02.
    for (int m = 0; m < 24; ++m) {
        low.push_back(point(2027 + m / 12, m % 12 + 1, 1, 0.01, 0.001));
        high.push_back(point(2027 + m / 12, m % 12 + 1, 1, 0.02, 0.002));
    }
    // Both curves are loaded before the reader starts; otherwise it could see rates from earlier
    // tests and count them as torn.
    SetYieldCurve("CURVE2", low.data(), 24);
    SetYieldCurve(nullptr, low.data(), 24);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (const char* symbol : {static_cast<const char*>(nullptr), "CURVE2"}) {
                const double rate = g_yieldCurve.GetInterestRateForMonth(symbol, Date(2028, 6, 15));
                // Exact comparison is intended: a zero from a cleared curve or a value between the
                // two rates must count.
                if (rate != 0.01 && rate != 0.02)
                    ++torn;
            }
        }
    });
    // Even rounds load the high curve and odd rounds the low one, so each load changes the rates
    // under the reader.
    for (int i = 0; i < 2000; ++i) {
        const auto& curve = i % 2 ? low : high;
        SetYieldCurve("CURVE2", curve.data(), 24);
        SetYieldCurve(nullptr, curve.data(), 24);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {
class EntitiesRegistry : public registry::RegistryTest {};
}  // namespace

TEST_F(EntitiesRegistry, MonthCodesDecodeToMonthAndRight) {
    struct Row {
        char code;
        int month;
        char right;
    };
    // A to L are calls for January to December and M to X are puts for the same months. A code
    // outside these ranges, such as Z or a small letter, still makes a record, with month 0 and
    // the right of a call.
    const std::vector<Row> rows = {{'A', 1, 'c'}, {'C', 3, 'c'}, {'L', 12, 'c'}, {'M', 1, 'p'},
                                   {'O', 3, 'p'}, {'X', 12, 'p'}, {'Z', 0, 'c'}, {'a', 0, 'c'}};
    long long fid = 0;
    for (const Row& row : rows) {
        // The day differs in each row because Z and a both decode to a month 0 call: on one day
        // they would be the same contract, and the second would return the first record. The day
        // is taken before fid is raised, so the days run from 10 to 17.
        const int day = static_cast<int>(10 + fid);  // one contract each
        CBaseOptionRecord* record = CreateMqnOptionRecord(Id("ABC7", 2025, row.code, day, 42.5), ++fid, 0);
        ASSERT_TRUE(record) << row.code;
        EXPECT_EQ(record->m_pData->m_expiry, Date(2025, row.month, day)) << row.code;
        EXPECT_EQ(record->m_pData->m_right, row.right) << row.code;
        EXPECT_EQ(record->m_pData->m_strike, 42.5);
        EXPECT_STREQ(record->m_pData->m_underlyingSymbol, "ABC");
        // The root keeps its digit; only the underlying symbol is derived by cutting it.
        EXPECT_STREQ(record->m_pData->m_root, "ABC7");
        EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(fid), record->GetOptionId());
    }
}

// A contract is identified by its terms and not by the foreign id. Registering the same terms
// again logs the id already in use and returns that record, while the new id gets no mapping, so
// later lookups by it find nothing.
TEST_F(EntitiesRegistry, DuplicateContractReturnsTheFirstRecordAndLeavesTheNewIdUnknown) {
    CBaseOptionRecord* call = CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 100.0), 11, 0);
    CBaseOptionRecord* put = CreateMqnOptionRecord(Id("IBM", 2024, PutCode(6), 21, 100.0), 12, 0);
    ASSERT_TRUE(call && put && call != put);
    // A call and a put with the same root, expiry and strike are linked when the second of them is
    // attached.
    EXPECT_EQ(call->m_pPairedRecord, put);
    Logging::Capture log;
    // The last number before the comma in the message is the right: 1 for a put, 0 for a call.
    EXPECT_EQ(CreateMqnOptionRecord(Id("IBM", 2024, PutCode(6), 21, 100.0), 13, 0), put);
    EXPECT_EQ(log.text(), "\n[error]found prev option rec: 12 IBM 2024-06-21 100 1, new id:13");
    log.clear();
    EXPECT_EQ(CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 100.0), 14, 0), call);
    EXPECT_EQ(log.text(), "\n[error]found prev option rec: 11 IBM 2024-06-21 100 0, new id:14");
    EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(13), -1);
    EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(14), -1);
    EXPECT_EQ(CBaseOptionRecord::s_OptionContainer.Count(), 2u);
}

// The European flag starts from the kind of underlying, and an expiry type entry for the root and
// cycle may then override it. The entry is applied while the record is created, so the table has
// to be loaded before the call.
TEST_F(EntitiesRegistry, IndexOptionsAreEuropeanUnlessTheExpiryTypeSaysOtherwise) {
    // Saturday 2024-06-22, the day after the third Friday: the standard cycle, priced to Friday.
    CBaseOptionRecord* spx = CreateMqnOptionRecord(Id("SPX", 2024, CallCode(6), 22, 5000.0), 1, 0);
    ASSERT_TRUE(spx);
    EXPECT_STREQ(spx->m_pData->m_underlyingSymbol, "^SPX");
    EXPECT_TRUE(spx->m_bEuropean);
    const DateTime& pm = spx->m_pOptionGroup->m_expiryTime;
    EXPECT_EQ(Date(pm.m_year, pm.m_month, pm.m_day), Date(2024, 6, 21));
    EXPECT_EQ(pm.m_hour, 16);

    // The entry sets AM settlement and clears the European flag for the standard cycle of SPXW.
    const OptionExpiryType american[] = {{"SPXW", 'S', '1', '0', "16:15:00"}};
    g_optionExpiryTypes.Load(american, 1);
    CBaseOptionRecord* spxw = CreateMqnOptionRecord(Id("SPXW", 2024, CallCode(6), 22, 5000.0), 2, 0);
    ASSERT_TRUE(spxw);
    EXPECT_STREQ(spxw->m_pData->m_underlyingSymbol, "^SPX");
    EXPECT_FALSE(spxw->m_bEuropean);
    const DateTime& am = spxw->m_pOptionGroup->m_expiryTime;
    EXPECT_EQ(Date(am.m_year, am.m_month, am.m_day), Date(2024, 6, 21));
    // An AM-settled expiry is put at 9:30 on the Friday, although the entry gives 16:15 as closing
    // time.
    EXPECT_EQ(am.m_hour, 9);  // AM-settled
    EXPECT_EQ(am.m_minute, 30);

    // A stock root the table calls European; a third Friday itself has no cycle and keeps its flag.
    const OptionExpiryType european[] = {{"IBM", 'S', '0', '1', "16:00:00"}};
    g_optionExpiryTypes.Load(european, 1);
    CBaseOptionRecord* ibm = CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 22, 100.0), 3, 0);
    CBaseOptionRecord* friday = CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 100.0), 4, 0);
    ASSERT_TRUE(ibm && friday);
    EXPECT_TRUE(ibm->m_bEuropean);
    EXPECT_FALSE(friday->m_bEuropean);
}

TEST_F(EntitiesRegistry, ExpiryTypeCallbackAnswersInPlaceOfTheTable) {
    // The lambda captures nothing, so what it was given is handed to the test through statics.
    static unsigned char s_cycle;
    static std::string s_root;
    // Both flags arrive holding the record's own values. Returning true makes the changed ones
    // count: European turns off and settlement moves to the morning.
    g_OptionGetExpiryType.store([](const char* root, unsigned char cycle, bool& amSettled, bool& european) {
        s_root = root;
        s_cycle = cycle;
        EXPECT_FALSE(amSettled);
        EXPECT_TRUE(european);  // the record's own flag: an index
        amSettled = true;
        european = false;
        return true;
    });
    // Wednesday 2024-06-19, two days before the third Friday: the standard cycle.
    CBaseOptionRecord* record = CreateMqnOptionRecord(Id("VIX", 2024, CallCode(6), 19, 20.0), 1, 0);
    ASSERT_TRUE(record);
    EXPECT_EQ(s_root, "VIX");
    EXPECT_EQ(s_cycle, 0);
    EXPECT_FALSE(record->m_bEuropean);
    EXPECT_EQ(record->m_pOptionGroup->m_expiryTime.m_hour, 9);
}

TEST_F(EntitiesRegistry, RootCallbackBufferIsTerminatedAndRootReadWithinItsField) {
    static std::string s_root;
    // The root takes up all 5 bytes of the identifier's field. The callback must therefore get a
    // terminated copy, or building the string would read on into the bytes that follow.
    g_OptionRootToUnderlying.store([](const char* root, unsigned length, char* out, unsigned capacity) {
        s_root = std::string(root);  // a C string: terminated within 6 bytes
        EXPECT_EQ(length, 5u);
        EXPECT_EQ(capacity, 15u);
        std::memset(out, 'Q', 16);  // fills the whole buffer, terminator included
        return true;
    });
    MQNOptionIdentifier id = Id("ABCDE", 2024, CallCode(6), 21, 10.0);
    CBaseOptionRecord* record = CreateMqnOptionRecord(id, 1, 0);
    ASSERT_TRUE(record);
    EXPECT_EQ(s_root, "ABCDE");
    // The callback overwrote the sixteenth byte too, so the terminator has to be set again after
    // it returns; the result is exactly 15 characters.
    EXPECT_STREQ(record->m_pData->m_underlyingSymbol, "QQQQQQQQQQQQQQQ");
    EXPECT_STREQ(record->m_pData->m_root, "ABCDE");
    ASSERT_TRUE(record->m_pUnderlyingRecord);
    EXPECT_STREQ(record->m_pUnderlyingRecord->GetSymbol(), "QQQQQQQQQQQQQQQ");
}

// Attachment fails after the record was created and its id mapped, so both steps have to be
// undone. The second attempt checks that nothing stayed behind: it must fail with the same log,
// not report a previous record.
TEST_F(EntitiesRegistry, FailedAttachmentDeletesTheRecordAndUnmapsItsId) {
    // A zero strike cannot be attached.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Logging::Capture log;
        EXPECT_EQ(CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 0.0), 77, 0), nullptr);
        EXPECT_EQ(log.text(), "if( pOptionRecord->m_pData->m_strike < EPS )\n"
                              "\n[warning]CreateMqnOptionRecord, can't attach rec:77 IBM 2024-06-21 0 0. It'll be deleted");
        EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(77), -1);
        EXPECT_EQ(CBaseOptionRecord::GetRecordByForeignId(77), nullptr);
    }
    // The id was never handed to another record: a good contract registers under it.
    CBaseOptionRecord* record = CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 100.0), 77, 0);
    ASSERT_TRUE(record);
    EXPECT_EQ(CBaseOptionRecord::GetRecordByForeignId(77), record);
}

TEST_F(EntitiesRegistry, UnderlyingsAreFoundByTheirFirst15Characters) {
    static int s_curveCalls;
    static std::string s_curveSymbol;
    // Reset here because the static keeps its count if the test is run again in the same process.
    s_curveCalls = 0;
    // Stands in for the client's curve source. It fills only the first of the 120 entries and then
    // claims 500, so the caller has to limit the count before it reads the buffer.
    g_ClientYieldCallback.store([](const char* symbol, const MqnSimpleDate& date, MqnYieldCurveData* out, int capacity) {
        ++s_curveCalls;
        s_curveSymbol = symbol;
        EXPECT_EQ(date.year, 0);
        EXPECT_EQ(capacity, 120);
        EXPECT_EQ(out[119].interestRate, 0.0);  // zeroed
        out[0].interestRate = 0.07;
        out[0].date = MqnSimpleDate{2024, 6, 1};
        return 500;  // above the capacity: 120 read
    });
    // The symbol is cut to 15 characters before it is stored and before the curve is requested.
    // The foreign id keeps its low 32 bits: 0x100000007 becomes 7.
    CBaseUnderlyingRecord* record = CreateMqnUnderlyingRecord("ABCDEFGHIJKLMNOPQRST", 20, 0x100000007LL);
    ASSERT_TRUE(record);
    EXPECT_STREQ(record->GetSymbol(), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(record->GetForeignID(), 7);  // cut to 32 bits
    EXPECT_EQ(s_curveCalls, 1);
    EXPECT_EQ(s_curveSymbol, "ABCDEFGHIJKLMNO");
    // September reads the June rate: the 119 entries left at zero don't disturb it.
    EXPECT_EQ(g_yieldCurve.GetInterestRateForMonth("ABCDEFGHIJKLMNO", Date(2024, 9, 1)), 0.07);
    EXPECT_EQ(FindUnderlying("ABCDEFGHIJKLMNO"), record);
    // The lookup cuts its argument in the same way, so a longer name with the same first 15
    // characters finds the same record.
    EXPECT_EQ(FindUnderlying("ABCDEFGHIJKLMNOXYZ"), record);
    // Known: returned unchanged, no second curve.
    EXPECT_EQ(CreateMqnUnderlyingRecord("ABCDEFGHIJKLMNO", 15, 99), record);
    // The id 99 of the second call is not taken over.
    EXPECT_EQ(record->GetForeignID(), 7);
    EXPECT_EQ(s_curveCalls, 1);
    EXPECT_EQ(FindUnderlying(nullptr), nullptr);
    EXPECT_EQ(CreateMqnUnderlyingRecord(nullptr, 0, 1), nullptr);
    EXPECT_EQ(FindUnderlying("MSFT"), nullptr);
}

// Clean-up empties the option and underlying containers, the foreign id map and the root mapping,
// but leaves the yield curves. Record pointers obtained before it, such as first, must not be used
// afterwards.
TEST_F(EntitiesRegistry, CleanUpForgetsEverythingAndIndexesRestart) {
    addRoot2SymbolMap("IBM", "IBMX");
    CBaseOptionRecord* first = CreateMqnOptionRecord(Id("IBMX", 2024, CallCode(6), 21, 100.0), 1, 0);
    CreateMqnOptionRecord(Id("IBMX", 2024, PutCode(6), 21, 100.0), 2, 0);
    CreateMqnOptionRecord(Id("MSFT", 2024, CallCode(9), 20, 300.0), 3, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetOptionId(), 0);
    ASSERT_TRUE(FindUnderlying("IBM"));
    // Taken before the clean-up, to compare with afterwards.
    const Date firstMonth = g_yieldCurve.GetFirstMonth();

    CleanUpRecords();
    EXPECT_EQ(FindUnderlying("IBM"), nullptr);
    EXPECT_EQ(FindUnderlying("MSFT"), nullptr);
    for (long long fid : {1, 2, 3}) EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(fid), -1);
    EXPECT_EQ(CBaseOptionRecord::s_OptionContainer.Count(), 0u);
    EXPECT_EQ(CBaseUnderlyingRecord::s_UnderlyingContainer.Count(), 0u);
    EXPECT_EQ(g_root2SymbolMapping.Size(), 0u);
    EXPECT_EQ(g_yieldCurve.GetFirstMonth(), firstMonth);  // curves stay
    EXPECT_DOUBLE_EQ(g_yieldCurve.GetInterestRateForMonth(Date(2024, 6, 1)), 0.05);

    CBaseOptionRecord* next = CreateMqnOptionRecord(Id("IBMX", 2024, CallCode(6), 21, 100.0), 4, 0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetOptionId(), 0);
    // With the mapping gone IBMX stands for itself; before the clean-up it led to IBM.
    EXPECT_STREQ(next->m_pData->m_underlyingSymbol, "IBMX");  // the mapping went too
    EXPECT_EQ(next->m_pUnderlyingRecord->m_recordIndex, 0);
}

TEST_F(EntitiesRegistry, RegistrationsPastABoundAreRefusedBeforeAnythingIsCreated) {
    // IBM June 100 and 101 calls first, then three more: a put in June's group, a July call (a new
    // group) and an MSFT call (a new group on a new underlying).
    const MQNOptionIdentifier first[] = {Id("IBM", 2024, CallCode(6), 21, 100.0), Id("IBM", 2024, CallCode(6), 21, 101.0)};
    const MQNOptionIdentifier next[] = {Id("IBM", 2024, PutCode(6), 21, 100.0), Id("IBM", 2024, CallCode(7), 19, 100.0),
                                        Id("MSFT", 2024, CallCode(6), 21, 300.0)};
    struct Case {
        const char* what;
        std::atomic<std::size_t>& bound;
        std::size_t value;
        bool refused[3];  // of the three next registrations
    };
    const Case cases[] = {
        {"option records", CGlobalSettings::nMAX_OPTION_RECORDS, 2, {true, true, true}},
        {"expiry groups", CGlobalSettings::nMAX_OPTION_GROUPS, 1, {false, true, true}},
        {"underlyings", CGlobalSettings::nMAX_UNDERLYINGS, 1, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.bound.store(c.value);
        Logging::Capture log;
        long long fid = 1;
        for (const MQNOptionIdentifier& id : first) ASSERT_TRUE(CreateMqnOptionRecord(id, fid++, 0));
        const std::size_t records = CBaseOptionRecord::LiveRecords();
        const std::size_t groups = COptionGroup::LiveGroups();
        int refusals = 0;
        for (int i = 0; i < 3; ++i) {
            const OptionRegistration r = RegisterOptionRecord(next[i], fid, 0);
            EXPECT_EQ(r.refused, c.refused[i]) << i;
            EXPECT_EQ(r.record == nullptr, c.refused[i]) << i;
            EXPECT_EQ(CBaseOptionRecord::GetRecordIdByForeignId(fid++) == -1, c.refused[i]) << i;
            refusals += c.refused[i];
        }
        // Nothing of a refused registration was created, not even the underlying of a new symbol.
        EXPECT_EQ(CBaseOptionRecord::LiveRecords(), records + 3 - refusals);
        EXPECT_EQ(COptionGroup::LiveGroups(), groups + !c.refused[1] + !c.refused[2]);
        EXPECT_EQ(FindUnderlying("MSFT") != nullptr, !c.refused[2]);
        // A contract registered already is no new record: still found.
        EXPECT_TRUE(CreateMqnOptionRecord(first[0], fid++, 0));
        // The burst's first refusal is written, the others counted until the clean-up.
        const std::string refusal = "\n[warning]" + std::string(c.what) + " at their bound of " +
                                    std::to_string(c.value) + ": registration refused, foreign id ";
        EXPECT_EQ(log.text().find(refusal) != std::string::npos, refusals > 0);
        EXPECT_EQ(log.text().find(refusal), log.text().rfind(refusal));
        CleanUpRecords();
        if (refusals > 1) {
            EXPECT_TRUE(log.contains("\n[warning]" + std::to_string(refusals - 1) + " more lines of \"" + c.what +
                                     " at their bound\" not written"));
        }
        // The clean-up frees the bound.
        EXPECT_EQ(CBaseOptionRecord::LiveRecords(), 0u);
        EXPECT_EQ(COptionGroup::LiveGroups(), 0u);
        EXPECT_TRUE(CreateMqnOptionRecord(next[2], fid++, 0));
        CleanUpRecords();
        c.bound.store(std::numeric_limits<std::size_t>::max());
    }
}

namespace {
// Global because the callback can't capture; atomic because several processing threads raise it.
// It is not reset, so the test compares against a count it takes itself.
std::atomic<int> g_results{0};
class ThreadedRegistry : public registry::RegistryTest {};
}  // namespace

// Frees the records while four threads still have posts for them. The clean-up must let running
// revaluations finish and make the queued ones harmless, without stopping the threads, as the same
// threads then have to serve a new record.
TEST_F(ThreadedRegistry, CleanUpWhileThreadsRevalueRegisteredOptions) {
    ASSERT_EQ(StartProcessingThreads(4), 4u);
    CGlobalSettings::pfOptionPostProcess.store(
        [](CBaseOptionRecord*, const MqnFullCalcMessage&) { g_results.fetch_add(1); });
    // 50 strikes from 75 to 124, each as call and put, give 100 options with foreign ids 1 to 100.
    // Each is posted 40 times below.
    std::vector<CBaseOptionRecord*> options;
    for (int i = 0; i < 50; ++i) {
        const double strike = 75.0 + i;
        for (char code : {CallCode(6), PutCode(6)}) {
            CBaseOptionRecord* record = CreateMqnOptionRecord(Id("IBM", 2024, code, 21, strike), options.size() + 1, 0);
            ASSERT_TRUE(record);
            enginetest::Quote(*record, 2.0, 2.2, 100.0);
            options.push_back(record);
        }
    }
    for (int i = 0; i < 4000; ++i)
        DistributeRecordToProcessingThread(options[static_cast<std::size_t>(i) % options.size()]);
    // Waits for a first result, so that the clean-up meets threads that are already at work.
    ASSERT_TRUE(testaid::eventually([] { return g_results.load() > 0; }, 30s, 1ms));

    CleanUpRecords();  // the queue is still long: none of it may run on a freed record
    // Read after the clean-up returns. From here on no old record may deliver, so this count is
    // the base for the exact check below.
    const int delivered = g_results.load();
    EXPECT_EQ(CBaseOptionRecord::s_OptionContainer.Count(), 0u);
    EXPECT_EQ(FindUnderlying("IBM"), nullptr);

    // A new record posted once to each slot is revalued after that slot's discarded posts, none
    // of which delivers anything.
    CBaseOptionRecord* fresh = CreateMqnOptionRecord(Id("IBM", 2024, CallCode(6), 21, 100.0), 1, 0);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetOptionId(), 0);
    enginetest::Quote(*fresh, 5.1, 5.3, 100.0);
    for (int slot = 0; slot < 4; ++slot)
        DistributeRecordToProcessingThread(fresh);
    // Waiting for at least four more results also ends on an overshoot, which the equality on the
    // next line then reports.
    EXPECT_TRUE(testaid::eventually([&] { return g_results.load() >= delivered + 4; }, 30s, 1ms));
    EXPECT_EQ(g_results.load(), delivered + 4);
    TerminateProcessingThreads();
    // The callback is a process-wide setting and would otherwise go on counting in later tests.
    CGlobalSettings::pfOptionPostProcess.store(nullptr);
}
