/*
 * Prices a non-standard deliverable per share: the cash plus quantity times price of each
 * component, the sum divided by 100. SetData looks up or creates each component in the global
 * underlying registry, the tests then move prices on those registry records, and
 * EvaluateCurrentValue picks up the change without another SetData. The fixture empties the
 * registry after each test, so component pointers must not outlive it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"

namespace {
// The component underlyings are registry records: freed after each test.
class Deliverable : public ::testing::Test {
protected:
    void TearDown() override { CleanUpRecords(); }
};

// strncpy adds no terminator when the text is as long as the field or longer.
MqnOptionDeliveryItem Item(double quantity, const char* symbol) {
    MqnOptionDeliveryItem item = {};
    item.quantity = quantity;
    std::strncpy(item.symbol, symbol, sizeof item.symbol);
    return item;
}
}  // namespace

TEST_F(Deliverable, ValueIsCashPlusComponentsPerShare) {
    CNonStandardDeliverableContainer deliverable;
    EXPECT_FALSE(deliverable.IsValid());
    EXPECT_EQ(deliverable.EvaluateCurrentValue(), 0.0);  // no data: worth nothing

    deliverable.SetData(50.0, {Item(20.0, "DLVA")});
    EXPECT_TRUE(deliverable.IsValid());
    CBaseUnderlyingRecord* component = FindUnderlying("DLVA");
    ASSERT_NE(component, nullptr);  // created as an underlying without options
    EXPECT_FALSE(component->HasOptionPart());
    EXPECT_DOUBLE_EQ(deliverable.EvaluateCurrentValue(), 0.50);  // no price yet: the cash alone

    struct Case {
        const char* name;
        double bid, ask, last;
        double value;
    };
    // With 50 cash and 20 shares at 30 the value is (50 + 600) / 100 = 6.50; at 40 it is 8.50.
    const Case cases[] = {
        {"last trade 30.00", 0.0, 0.0, 30.0, 6.50},
        {"no trade, quote 29/31: the mid 30", 29.0, 31.0, 0.0, 6.50},
        {"a trade wins over the quote", 29.0, 31.0, 40.0, 8.50},
        {"no trade and no ask adds nothing", 29.0, 0.0, 0.0, 0.50},
        {"a trade of a cent or less counts as none", 29.0, 31.0, 0.01, 6.50},
    };
    for (const Case& c : cases) {
        // Both prices are written in each row, zeros included, since the same record still holds
        // those of the row before.
        component->SetBidAsk(c.bid, c.ask);
        component->SetLastTradePrice(c.last);
        EXPECT_DOUBLE_EQ(deliverable.EvaluateCurrentValue(), c.value) << c.name;
    }
}

TEST_F(Deliverable, SettingAgainReplacesTheComponents) {
    CNonStandardDeliverableContainer deliverable;
    deliverable.SetData(0.0, {Item(100.0, "DLVB"), Item(50.0, "DLVC")});
    FindUnderlying("DLVB")->SetLastTradePrice(10.0);
    FindUnderlying("DLVC")->SetLastTradePrice(4.0);
    EXPECT_DOUBLE_EQ(deliverable.EvaluateCurrentValue(), 10.0 + 2.0);
    // DLVB must be gone: (100 + 25 * 4) / 100 = 2.0, while a leftover DLVB would add 10.
    deliverable.SetData(100.0, {Item(25.0, "DLVC")});
    EXPECT_DOUBLE_EQ(deliverable.EvaluateCurrentValue(), 1.0 + 1.0);
    // An empty list counts as data, so the container is valid yet worth nothing, unlike a new one.
    deliverable.SetData(0.0, {});
    EXPECT_EQ(deliverable.EvaluateCurrentValue(), 0.0);
    EXPECT_TRUE(deliverable.IsValid());
}

TEST_F(Deliverable, AComponentSymbolFillingItsFieldIsReadBounded) {
    CNonStandardDeliverableContainer deliverable;
    MqnOptionDeliveryItem item = {};
    item.quantity = 10.0;
    std::memcpy(item.symbol, "ABCDEFGH", 8);  // no terminator inside the field
    deliverable.SetData(0.0, {item});
    CBaseUnderlyingRecord* component = FindUnderlying("ABCDEFGH");
    ASSERT_NE(component, nullptr);
    EXPECT_STREQ(component->GetSymbol(), "ABCDEFGH");
}
