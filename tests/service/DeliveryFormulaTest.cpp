/*
 * Plays hand-built delivery formula requests through the handler and checks what reaches the
 * library, what is logged and which settings entries appear. formulaBody writes the request bytes,
 * sendFormula runs them through a new handler, and the assertions then read recorded(), the shared
 * record of library calls. The loops that send several requests replace recorded() before each
 * one, so the sizes they check belong to a single request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/calc/Calculations.h"
#include "service/calc/WorkBound.h"
#include "service/handlers/DeliveryFormulaHandler.h"
#include "tests/common/LogCapture.h"
#include "tests/service/BridgeFakes.h"
#include "tests/service/PacketsTestBytes.h"

using bridge_test::FakeLibrary;
using bridge_test::recorded;
using packets_test::Bytes;
using packets_test::PacketStream;

namespace {

// The component count comes from the vector, so it agrees with what follows; tests that need a
// wrong count write the body by hand. The closing share count is left to the caller, as in
// i32(100) below.
Bytes formulaBody(const std::string& symbol, const std::string& root, double cash,
                  const std::vector<std::pair<std::string, double>>& components) {
    Bytes b;
    b.str(symbol).str(root).f64(cash).i32(static_cast<std::int32_t>(components.size()));
    for (const auto& c : components) b.str(c.first).f64(c.second);
    return b;
}

// The empty reply is checked here for refused and failing requests too: none of them is answered.
void sendFormula(const Bytes& body) {
    PacketStream ps(body);
    std::vector<char> reply;
    Handlers::SetDeliveryFormulaHandler().handle(ps.stream(), reply, std::vector<char>(16, 0));
    EXPECT_TRUE(reply.empty());
}

// The explicit length keeps the zero bytes; a string made from the pointer alone would end at the
// first one and leave the padding unchecked.
std::string symbolField(const MqnOptionDeliveryItem& item) { return std::string(item.symbol, sizeof item.symbol); }

class DeliveryFormula : public ::testing::Test {
protected:
    FakeLibrary library;
};

}  // namespace

TEST_F(DeliveryFormula, ComponentsReachTheLibraryInWireOrderZeroFilled) {
    Logging::Capture log;
    sendFormula(formulaBody("ABC", "ABC1", 25.0, {{"XYZ", 50.0}, {"QRS", 10.0}}).i32(100));
    EXPECT_EQ(log.text(), "\n[info]SetDeliveryFormulaHandler:ABC-ABC1");
    ASSERT_EQ(recorded().deliveries.size(), 1u);
    const auto& d = recorded().deliveries[0];
    EXPECT_EQ(d.symbol, "ABC");
    EXPECT_EQ(d.root, "ABC1");
    EXPECT_EQ(d.cash, 25.0);
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].quantity, 50.0);
    EXPECT_EQ(symbolField(d.items[0]), std::string("XYZ") + std::string(5, '\0'));
    EXPECT_EQ(d.items[1].quantity, 10.0);
    EXPECT_EQ(symbolField(d.items[1]), std::string("QRS") + std::string(5, '\0'));
    EXPECT_EQ(Calculations::instance().m_stockSettings.count("ABC"), 1u) << "the symbol gets a settings entry";
}

TEST_F(DeliveryFormula, SymbolsKeepAtMostSixCharactersAndTheShareCountMayBeMissing) {
    // Six characters in an eight-byte field leave at least two zero bytes: ABCDEFGH becomes ABCDEF
    // and two zeros.
    const struct {
        std::string symbol;
        std::string field;
    } cases[] = {
        {"ABCDEFGH", std::string("ABCDEF\0\0", 8)},
        {"ABCDEF", std::string("ABCDEF\0\0", 8)},
        {"ABCDE", std::string("ABCDE\0\0\0", 8)},
        {"", std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        recorded() = bridge_test::Recorded();
        sendFormula(formulaBody("ABC", "ABC1", 0.0, {{c.symbol, 1.0}}));
        ASSERT_EQ(recorded().deliveries.size(), 1u) << c.symbol;
        ASSERT_EQ(recorded().deliveries[0].items.size(), 1u);
        EXPECT_EQ(symbolField(recorded().deliveries[0].items[0]), c.field) << c.symbol;
    }
}

TEST_F(DeliveryFormula, NoComponentsSendTheCashAlone) {
    sendFormula(formulaBody("ABC", "ABC1", 12.5, {}));
    ASSERT_EQ(recorded().deliveries.size(), 1u);
    EXPECT_TRUE(recorded().deliveries[0].items.empty());
    EXPECT_EQ(recorded().deliveries[0].cash, 12.5);
}

TEST_F(DeliveryFormula, ACountBeyondTheBodyReadsOnlyTheComponentsPresent) {
    Bytes body;
    // The count claims a million components, but the bytes hold XYZ with its quantity and a name
    // without one. The bound of 1000 applies to components actually read, so the request goes
    // through with one item.
    body.str("ABC").str("ABC1").f64(1.0).i32(1000000).str("XYZ").f64(5.0).str("QR");
    sendFormula(body);
    ASSERT_EQ(recorded().deliveries.size(), 1u);
    ASSERT_EQ(recorded().deliveries[0].items.size(), 1u) << "a component cut short is dropped";
    EXPECT_EQ(recorded().deliveries[0].items[0].quantity, 5.0);
}

// Each component becomes an underlying record of the library: above the bound nothing reaches it.
TEST_F(DeliveryFormula, MoreComponentsThanTheBoundAreRefused) {
    for (std::size_t n : {work::kMaxDeliveryComponents, work::kMaxDeliveryComponents + 1}) {
        recorded() = bridge_test::Recorded();
        Logging::Capture log;
        // Equal components count separately: 1000 copies of XYZ pass, and one more drops the whole
        // formula, not just the surplus.
        sendFormula(formulaBody("ABC", "ABC1", 1.0, std::vector<std::pair<std::string, double>>(n, {"XYZ", 1.0})));
        if (n <= work::kMaxDeliveryComponents) {
            ASSERT_EQ(recorded().deliveries.size(), 1u);
            EXPECT_EQ(recorded().deliveries[0].items.size(), n);
            continue;
        }
        EXPECT_EQ(log.text(),
                  "\n[info]SetDeliveryFormulaHandler:ABC-ABC1\n[error]delivery formula refused: 1001 components, more "
                  "than 1000");
        EXPECT_TRUE(recorded().calls.empty());
    }
}

TEST_F(DeliveryFormula, ANegativeCountOrNoLibraryEndsInTheCatchAll) {
    const std::string fatal = "\n[fatal]SetDeliveryFormulaHandler cauth unknown exception, SEH?";
    {
        Logging::Capture log;
        // A negative count fails after the log line but before the settings entry is made.
        sendFormula(Bytes().str("ABC").str("ABC1").f64(1.0).i32(-1));
        EXPECT_EQ(log.text(), "\n[info]SetDeliveryFormulaHandler:ABC-ABC1" + fatal);
        EXPECT_TRUE(recorded().calls.empty());
        EXPECT_EQ(Calculations::instance().m_stockSettings.count("ABC"), 0u);
    }
    // With the export unbound its wrapper throws. The settings entry exists by then, so it is made
    // before the library call.
    FakeCalcDll::SetOptionDelivery(nullptr);
    Logging::Capture log;
    sendFormula(formulaBody("ABC", "ABC1", 1.0, {{"XYZ", 1.0}}));
    EXPECT_EQ(log.text(), "\n[info]SetDeliveryFormulaHandler:ABC-ABC1" + fatal);
    EXPECT_EQ(Calculations::instance().m_stockSettings.count("ABC"), 1u);
}
