// The non-standard byte of a position is handed to the library's pricing exports as the signed
// integer sent: the library skips the American floor only for 1, so a 2 must not become 1.
#include <gtest/gtest.h>

#include "service/handlers/HandlerFactories.h"
#include "service/models/RiskChart/RiskChart2D.h"
#include "tests/common/LogCapture.h"
#include "tests/common/RiskChart2DBuilders.h"
#include "tests/service/FakeClosedFormPricing.h"
#include "tests/service/RiskTestSupport.h"

namespace {

const double kNow = 1.7e12;
// Times are in milliseconds and 86400000 is one day, so this lies 30 days after kNow, at
// 1.702592e12, still below the position's 2e12.
const double kLater = kNow + 86400000.0 * 30;

risktest::PositionBytes flagged(std::uint8_t flag) {
    risktest::PositionBytes p = risktest::call(7, 100.0f, 2e12, 0.5);
    p.nonStandard = flag;
    return p;
}

// Each calculation on one live position whose base price is recomputed.
void chart(std::uint8_t flag) {
    risktest::ChartRequest r;
    r.keepBasePrices = 0;
    r.startDate = kLater;
    r.set1 = {flagged(flag)};
    risktest::run(*Handlers::makeRiskChartDataHandler(), r.body());
}

void table(std::uint8_t flag) {
    risktest::TableRequest r;
    r.keepBasePrices = 0;
    r.valuationDate = kLater;
    r.levels = {100.0f};
    r.list = {flagged(flag)};
    risktest::run(*Handlers::makeRiskTableHandler(), r.body());
}

void greeksByExpiration(std::uint8_t flag) {
    risktest::GreeksRequest r;
    r.valuationDate = kLater;
    r.list = {flagged(flag)};
    risktest::run(*Handlers::makeGreeksByExpirationHandler(), r.body());
}

// Goes straight to the model, so the position passes through decoded() first; the other three send
// bytes through their handlers.
void chart2D(std::uint8_t flag) {
    Packets::Incoming::RiskChart2DInputsPacket r;
    r.m_rangePercent = 10;
    r.m_stepMode = 2;
    r.m_currentDate = kNow;
    r.m_targetDate = kLater;
    r.m_shiftSwitch = 1;
    // The key must equal the position's 2e12, or the shift would not apply to it.
    r.m_volShifts[2e12] = 0.1;
    r.m_stocks = {riskchart2d::stock("IBM", 100.0, 0, {risktest::decoded(flagged(flag))})};
    Packets::Outgoing::RiskChart2DResult reply;
    models::RiskChart::RiskChart().calculate(r, reply);
}

}  // namespace

TEST(PositionNonStandardFlag, ReachesTheLibraryAsTheSignedByteSent) {
    const struct {
        const char* name;
        void (*run)(std::uint8_t);
    } calculations[] = {
        {"risk chart", chart}, {"risk table", table}, {"greeks by expiration", greeksByExpiration}, {"RISK_2D", chart2D}};
    // The byte 0xFF read as a signed char is -1, and that is the integer the library must receive;
    // 2 has to arrive as 2, not collapsed to a true flag.
    const struct {
        std::uint8_t byte;
        int passed;
    } flags[] = {{0, 0}, {1, 1}, {2, 2}, {0xFF, -1}};
    for (const auto& calculation : calculations) {
        for (const auto& flag : flags) {
            SCOPED_TRACE(std::string(calculation.name) + ", byte " + std::to_string(flag.byte));
            // Scope, library and log are rebuilt for each pair of calculation and byte, so calls()
            // and the log hold one run's entries.
            FakeCalcDllScope scope;
            fakepricing::Library lib;
            lib.time = [](const fakepricing::Call&) { return 0.25; };
            Logging::Capture log;
            calculation.run(flag.byte);
            std::size_t pricing = 0;
            for (const auto& c : lib.calls()) {
                // The flag is compared on price and greeks calls; other library functions are
                // passed over.
                if (c.fn != "theo" && c.fn != "greeks") continue;
                ++pricing;
                EXPECT_EQ(c.nonStandard, flag.passed) << c.fn;
            }
            // Without this count a calculation that never priced anything would pass the loop
            // above with nothing compared.
            EXPECT_GT(pricing, 0u);
            EXPECT_FALSE(log.contains("[error]")) << log.text();
        }
    }
}
