#include <dlfcn.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service/base/ContextInfo.h"
#include "service/calc/DllBridge.h"
#include "tests/common/LogCapture.h"
#include "tests/service/FakeCalcDll.h"

namespace {

const std::string kPartialLibrary = std::string(TQR_TEST_LIB_DIR) + "/fakeCalcsLib_partial.so";
const std::string kFullLibrary = std::string(TQR_TEST_LIB_DIR) + "/fakeCalcsLib_full.so";
// The tests that use this path depend on the open failing, so no file may be put there.
const std::string kMissingLibrary = std::string(TQR_TEST_LIB_DIR) + "/no-such-library.dylib";

// Catches std::runtime_error and its descendants; another exception type passes through and fails
// the test. A call that returns normally yields the placeholder text, so quiet calls can be
// checked with the same comparison.
std::string thrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Counts the loader's initialisations through the global-curve request InitalizeDll makes.
int g_globalCurveRequests = 0;
int countGlobalCurve(const char* symbol, const MqnSimpleDate&, MqnYieldCurveData*, int) {
    // A null symbol is what marks the global request; a request naming a symbol leaves the counter
    // as it was.
    if (!symbol) ++g_globalCurveRequests;
    return 0;
}

// What a loader hands the library, seen by an InitalizeDll bound through Bind.
int g_initialisations = 0;
// Held by value, because the settings are read after the initialising call has returned and its
// pointer may no longer be valid.
MqnInitSettings g_initialised{};
void recordInitialisation(const MqnInitSettings* settings) {
    ++g_initialisations;
    g_initialised = *settings;
}
// Whether binding an InitalizeDll initialises the loader: only one never initialised does.
// Replaces whatever the loader had bound.
bool initialisesOnBind(CMqnCalcDll& dll) {
    MqnExports exports;
    exports.InitalizeDll = &recordInitialisation;
    // Zeroed here so the result reflects this Bind alone. g_initialised is not cleared, so after a
    // false result it still holds an earlier loader's settings.
    g_initialisations = 0;
    dll.Bind(exports);
    return g_initialisations == 1;
}

// What the full stand-in's InitalizeDll was given last; all zero when it is not loaded.
MqnInitSettings standInSettings() {
    MqnInitSettings settings{};
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so asking for
    // the settings cannot load it. The handle still takes a reference, which the dlclose below
    // gives back.
    if (void* handle = dlopen(kFullLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        using SettingsFn = const MqnInitSettings* (*)();
        if (const auto fn = reinterpret_cast<SettingsFn>(dlsym(handle, "FakeCalcsLibInitSettings")))
            settings = *fn();
        dlclose(handle);
    }
    return settings;
}

// Unbinds the service's loader; a library it opened stays open, as it does in the service.
struct GlobalLoaderReset {
    // As a destructor this also runs when an ASSERT leaves the test early, so a failed test does
    // not pass its bindings on to the next.
    ~GlobalLoaderReset() { FakeCalcDll::Unbind(); }
};

}  // namespace

TEST(CMqnCalcDll, NewLoaderHoldsTheDefaultsAndNoLibrary) {
    {
        CMqnCalcDll dll;
        EXPECT_FALSE(dll.IsLoaded());
        // Asserted rather than expected: without an initialisation g_initialised would hold
        // nothing from this loader and the checks below would mean nothing.
        ASSERT_TRUE(initialisesOnBind(dll));  // not initialised before
        const MqnInitSettings& s = g_initialised;
        EXPECT_EQ(s.threads, 2u);
        EXPECT_EQ(s.startDate.year, 0);
        EXPECT_EQ(s.startDate.month, 0);
        EXPECT_EQ(s.startDate.day, 0);
        EXPECT_EQ(s.tradingDayWeight, 1.0);
        EXPECT_EQ(s.weekendDayWeight, 1.0);
        EXPECT_EQ(s.holidayWeight, 1.0);
        EXPECT_EQ(s.halfDayWeight, 1.0);
        EXPECT_EQ(s.result, nullptr);
        EXPECT_EQ(s.expiryType, nullptr);
        EXPECT_FALSE(initialisesOnBind(dll));  // once only
    }

    // A second loader is needed because the first has already spent its one initialisation.
    // Callbacks and thread count must be set before the bind, which is when they reach the
    // library; here 4 replaces the default 2.
    CMqnCalcDll dll;
    dll.SetCallbacks(&ExternalCalculations::mqnCalcDllMessageCallback, &ExternalCalculations::mqnCalcDllDividendCallback,
                     &ExternalCalculations::mqnCalcDllYieldCurveCallback, &ExternalCalculations::mqnCalcDllRequestUserIV,
                     nullptr);
    dll.SetMaxCalcThreads(4);
    ASSERT_TRUE(initialisesOnBind(dll));
    const MqnInitSettings& s = g_initialised;
    EXPECT_EQ(s.result, &ExternalCalculations::mqnCalcDllMessageCallback);
    EXPECT_EQ(s.dividends, &ExternalCalculations::mqnCalcDllDividendCallback);
    EXPECT_EQ(s.yieldCurve, &ExternalCalculations::mqnCalcDllYieldCurveCallback);
    EXPECT_EQ(s.userIV, &ExternalCalculations::mqnCalcDllRequestUserIV);
    EXPECT_EQ(s.rootToUnderlying, nullptr);
    EXPECT_EQ(s.nonStandardRoot, nullptr);
    EXPECT_EQ(s.expiryType, nullptr);
    EXPECT_EQ(s.threads, 4u);
}

TEST(CMqnCalcDll, EveryUnboundWrapperThrowsItsTextButProcessMessageIsQuiet) {
    CMqnCalcDll dll;
    MqnCalcInputs inputs{};
    MQNOptionIdentifier id{};
    MqnYieldCurveData point{};
    std::vector<double> none;
    std::vector<MqnOptionDeliveryItem> items;
    // Several wrappers take non-const references, so the lambdas need named variables to bind to;
    // their values play no part in the expected text.
    float f = 0;
    double d = 0, e = 0, g = 0, h = 0, i = 0, j = 0, k = 0;
    bool put = false;
    int model = 0;
    const double one = 1.0;
    // The texts are spelled out because they do not all follow the method name:
    // addRoot2UnderlyingMapping reports m_pfAddRoot2SymbolMapping, and SetLogger reports
    // m_pfInitLogger.
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { dll.SetGlobalDate(2026, 1, 2); }, "m_pfSetGlobalDate is null"},
        {[&] { dll.RequestOptionCalcInputs(0, inputs); }, "m_pfRequestOptionCalcInputs is null"},
        {[&] { dll.SetYieldCurve("ABC", &point, 1); }, "m_pfSetYieldCurve is null"},
        {[&] { dll.RefreshDividends("ABC"); }, "m_pfRefreshDividends is null"},
        {[&] { dll.GetOptionInputs(1, f, d, e, put, g, h, i, j, model, k); }, "m_pfGetOptionInputs is null"},
        {[&] { dll.CalcTheoPrice(2, false, 0, 'c', one, one, one, one, one, one, none, none); },
         "m_pfCalcTheoPrice is null"},
        {[&] { dll.CalcGreeks('a', 0, 'c', one, one, one, one, one, one, 2, none, none, d, e, g, h, i); },
         "m_pfCalcGreeks is null"},
        {[&] { dll.GlobalCalcIV(d, 'c', none, none, 1, 1, 1, 0, 0, 1, 2, 0.3, 100, false); }, "m_pfGlobalCalcIV is null"},
        {[&] { dll.CleanUpRecords(); }, "m_pfCleanUpRecords is null"},
        {[&] { dll.PurgeProcessingQueues(); }, "m_pfPurgeProcessingQueues is null"},
        {[&] { dll.registerOption(id, 7, 0); }, "m_pfRegisterOption is null"},
        {[&] { dll.SetOptionDelivery("ABC", "ABC1", one, items); }, "m_pfSetOptionDelivery is null"},
        {[&] { dll.GetWeightedTimeToExpiration(7, one); }, "m_pfGetWeightedTimeToExpiration is null"},
        {[&] { dll.UseUserRates("ABC", true); }, "m_pfUseUserRates is null"},
        {[&] { dll.addRoot2UnderlyingMapping("XYZ", "ABC"); }, "m_pfAddRoot2SymbolMapping is null"},
        {[&] { dll.SetLogger("pattern"); }, "m_pfInitLogger is null"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrownText(c.call), c.text);
    MqnShortMessage message{};
    EXPECT_EQ(thrownText([&] { dll.ProcessMessage(&message, -1, 7); }), "(nothing thrown)");
}

TEST(CMqnCalcDll, FakesBindOnTheServiceLoader) {
    FakeCalcDllScope scope;
    // Returning S - X shows that the fake ran and that the first two prices arrive in order: 5.0 -
    // 4.0 is exactly 1.0, so plain equality is enough.
    FakeCalcDll::CalcTheoPrice([](int, bool, int, char, const double& S, const double& X, const double&,
                                  const double&, const double&, const double&, const std::vector<double>&,
                                  const std::vector<double>&) { return S - X; });
    std::vector<double> none;
    EXPECT_EQ(g_mqnCalcDll.CalcTheoPrice(2, false, 0, 'c', 5.0, 4.0, 0.05, 0.1, 0.1, 0.5, none, none), 1.0);
}

TEST(CMqnCalcDll, NoFileAtThePathThrowsAndStoresNothing) {
    CMqnCalcDll dll;
    EXPECT_EQ(thrownText([&] { dll.Load(kMissingLibrary.c_str()); }), "can't load calculation library");
    EXPECT_FALSE(dll.IsLoaded());
    // A failed Load must not use up the initialisation, or a later successful bind would leave the
    // library without its settings.
    EXPECT_TRUE(initialisesOnBind(dll));  // not initialised
}

TEST(CMqnCalcDll, ALibraryLackingOneExportIsClosedAndLeavesEverythingUnbound) {
    CMqnCalcDll dll;
    // The counting callback is in place before Load, so a count of 0 afterwards shows that
    // InitalizeDll was not reached before the load was given up.
    dll.SetCallbacks(nullptr, nullptr, &countGlobalCurve, nullptr, nullptr);
    g_globalCurveRequests = 0;
    EXPECT_EQ(thrownText([&] { dll.Load(kPartialLibrary.c_str()); }),
              "can't find definition of functions in the calculation library");
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(g_globalCurveRequests, 0);
    MQNOptionIdentifier id{};
    EXPECT_EQ(thrownText([&] { dll.registerOption(id, 7, 0); }), "m_pfRegisterOption is null");
    std::vector<double> none;
    EXPECT_EQ(thrownText([&] { dll.CalcTheoPrice(2, false, 0, 'c', 1, 1, 1, 1, 1, 1, none, none); }),
              "m_pfCalcTheoPrice is null");
    MqnShortMessage message{};
    // Called bare: an exception here would fail the test by itself.
    dll.ProcessMessage(&message, -1, 7);
    EXPECT_TRUE(initialisesOnBind(dll));  // not initialised
}

TEST(CMqnCalcDll, LoadBindsAndInitialisesOnceAndASecondLoadChangesNothing) {
    CMqnCalcDll dll;
    // Load runs the library's initialisation, so callbacks and thread count have to be set first.
    dll.SetCallbacks(nullptr, nullptr, &countGlobalCurve, nullptr, nullptr);
    dll.SetMaxCalcThreads(4);
    g_globalCurveRequests = 0;
    ASSERT_TRUE(dll.Load(kFullLibrary.c_str()));
    EXPECT_TRUE(dll.IsLoaded());
    EXPECT_EQ(g_globalCurveRequests, 1);
    EXPECT_EQ(standInSettings().threads, 4u);
    std::vector<double> none;
    EXPECT_DOUBLE_EQ(dll.CalcTheoPrice(2, false, 0, 'c', 5, 4, 0.05, 0.1, 0.1, 0.5, none, none), 1.03360123);

    EXPECT_FALSE(dll.Load(kFullLibrary.c_str()));
    // A fresh loader throws for this path, so a plain false shows that a loaded one turns the
    // request down without trying the file.
    EXPECT_FALSE(dll.Load(kMissingLibrary.c_str()));
    EXPECT_EQ(g_globalCurveRequests, 1);
    EXPECT_TRUE(dll.IsLoaded());
    EXPECT_DOUBLE_EQ(dll.CalcTheoPrice(2, false, 0, 'c', 5, 4, 0.05, 0.1, 0.1, 0.5, none, none), 1.03360123);
    EXPECT_FALSE(initialisesOnBind(dll));  // initialised by the first Load
}

TEST(InitCalcDLL, NoLibraryLogsBothErrorLinesAndTheServiceGoesOnWithout) {
    // Declared before the capture, so it is destroyed after it.
    GlobalLoaderReset reset;
    Logging::Capture log;
    EXPECT_FALSE(ExternalCalculations::InitCalcDLL(kMissingLibrary.c_str(), nullptr));
    const auto entries = log.entries();
    // Asserted, since the lines below index up to entries[2].
    ASSERT_EQ(entries.size(), 3u) << log.text();
    EXPECT_EQ(entries[0], kMissingLibrary + "\n");
    EXPECT_EQ(entries[1], "\n[error]can't load calculation library");
    const std::string failed = "\n[error]Error: failed to load libmqnCalcsLib.dylib error: ";
    EXPECT_EQ(entries[2].substr(0, failed.size()), failed);
    EXPECT_NE(entries[2].find(kMissingLibrary), std::string::npos) << "the loader's own text follows";

    EXPECT_EQ(thrownText([] { g_mqnCalcDll.SetGlobalDate(2026, 1, 2); }), "m_pfSetGlobalDate is null");
    MqnShortMessage message{};
    g_mqnCalcDll.ProcessMessage(&message, -1, 7);
}

TEST(InitCalcDLL, ALibraryLackingOneExportFailsWithTheBindingText) {
    GlobalLoaderReset reset;
    Logging::Capture log;
    EXPECT_FALSE(ExternalCalculations::InitCalcDLL(kPartialLibrary.c_str(), "pattern"));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u) << log.text();
    EXPECT_EQ(entries[1], "\n[error]can't find definition of functions in the calculation library");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(entries[2].rfind("\n[error]Error: failed to load libmqnCalcsLib.dylib error: ", 0), 0u);
    EXPECT_FALSE(g_mqnCalcDll.IsLoaded());
}

TEST(InitCalcDLL, LoadsWithUntaggedPathAndPatternLinesAndLogsTheSelfTest) {
    GlobalLoaderReset reset;
    const std::string oldDirectory = g_context.m_directory;
    // With a null pattern the log file name is built from this directory, so it must be set before
    // the call. It is a global and is put back straight afterwards.
    g_context.m_directory = "/opt/tqr";
    Logging::Capture log;
    const bool loaded = ExternalCalculations::InitCalcDLL(kFullLibrary.c_str(), nullptr);
    g_context.m_directory = oldDirectory;
    EXPECT_TRUE(loaded);
    const std::vector<std::string> expected = {
        kFullLibrary + "\n",
        "/opt/tqr/Logs/TqrLocalSvc%Y-%b-%d.log\n",
        "\n[info]calc Autotest :1.0336",
        "\n[info]CalcDll was loaded from " + kFullLibrary,
    };
    // Comparing whole vectors fixes the order too, and an additional log line fails the test.
    EXPECT_EQ(log.entries(), expected);
    const MqnInitSettings s = standInSettings();
    // A new loader would pass 2, so 4 shows that the count was set before the library was
    // initialised.
    EXPECT_EQ(s.threads, 4u);
    EXPECT_EQ(s.result, &ExternalCalculations::mqnCalcDllMessageCallback);
    EXPECT_EQ(s.rootToUnderlying, nullptr);
}

TEST(InitCalcDLL, NullPathAsksForTheBareFileName) {
    GlobalLoaderReset reset;
    Logging::Capture log;
    // The result is ignored, because whether a bare name can be opened depends on the machine's
    // library search path; the test looks at the name logged first.
    ExternalCalculations::InitCalcDLL(nullptr, "p");
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries()[0], "libmqnCalcsLib.dylib\n");
}
