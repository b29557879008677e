/*
 * Values what an option root delivers when that is cash plus other securities instead of plain
 * shares. SetRootDeliverable finds or makes the container on the underlying, fills it through
 * SetData and then has the root's options revalued. Those revaluations call EvaluateCurrentValue,
 * which prices the basket from the components' current quotes each time, so no value is cached.
 * One shared mutex lets many revaluations read while a replacement waits its turn.
 */
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"

#include <cstring>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/EntitiesManagement.h"

namespace {
// A component's symbol: at most 8 characters of its field, NUL-terminated.
struct ComponentSymbol {
    explicit ComponentSymbol(const MqnOptionDeliveryItem& item) {
        const std::size_t n = strnlen(item.symbol, sizeof item.symbol);
        std::memcpy(text, item.symbol, n);
        text[n] = '\0';
        length = static_cast<int>(n);
    }
    char text[sizeof(MqnOptionDeliveryItem::symbol) + 1] = {};
    int length = 0;
};
}  // namespace

void CNonStandardDeliverableContainer::SetData(const double& cash, const std::vector<MqnOptionDeliveryItem>& items) {
    // Components are found or created before the lock is taken: creating an underlying calls the
    // caller's yield-curve callback, which must not hold up revaluations reading this value.
    std::vector<CBaseUnderlyingRecord*> components;
    std::vector<double> quantities;
    for (const MqnOptionDeliveryItem& item : items)
        processDeliveryItem(item, components, quantities);
    // Readers see either the old delivery or the new one, never a mix. The old vectors end up in
    // the locals declared before the lock, so they are freed after it is released.
    boost::unique_lock<boost::shared_mutex> lock(m_lock);
    m_bValid = true;
    m_cash = cash;
    m_components.swap(components);
    m_quantities.swap(quantities);
}

void CNonStandardDeliverableContainer::processDeliveryItem(const MqnOptionDeliveryItem& item,
                                                           std::vector<CBaseUnderlyingRecord*>& components,
                                                           std::vector<double>& quantities) {
    const ComponentSymbol symbol(item);
    CBaseUnderlyingRecord* underlying = FindUnderlying(symbol.text);
    if (!underlying)
        underlying = CreateMqnUnderlyingRecord(symbol.text, symbol.length, -1);
    if (!underlying)
        return;
    // Both lists grow together or not at all, because EvaluateCurrentValue pairs them by index.
    components.push_back(underlying);
    quantities.push_back(item.quantity);
}

double CNonStandardDeliverableContainer::EvaluateCurrentValue() const {
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    if (!m_bValid)
        return 0.0;
    // Amounts are per contract of 100 shares: cash 500 and 50 shares of a component at 20 give 5 +
    // 10 = 15 per share.
    double value = m_cash / 100.0;
    for (std::size_t i = 0; i < m_components.size(); ++i) {
        double bid = 0.0, ask = 0.0, last = 0.0;
        m_components[i]->GetNbboPrcices(bid, ask, last);
        double price = 0.0;
        // The last trade is preferred; without one the midpoint serves, provided there is an ask.
        // Bid 0 and ask 0.50 give 0.25.
        if (last > 0.01)
            price = last;
        else if (ask > 0.01)
            price = (bid + ask) / 2.0;
        // A component without a usable price adds nothing, while the cash and the others still
        // count. Bid 0 and ask 0.015 give a midpoint of 0.0075, which is left out.
        if (price >= 0.01)
            value += price * m_quantities[i] / 100.0;
    }
    return value;
}

bool CNonStandardDeliverableContainer::IsValid() const {
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    return m_bValid;
}

void SetRootDeliverable(const char* underlyingSymbol, const char* root, const double& cash,
                        const std::vector<MqnOptionDeliveryItem>& items) {
    if (!underlyingSymbol || !root)
        return;
    CBaseUnderlyingRecord* underlying = FindUnderlying(underlyingSymbol);
    if (!underlying)
        underlying = CreateMqnUnderlyingRecord(underlyingSymbol, static_cast<int>(std::strlen(underlyingSymbol)), -1);
    if (!underlying)
        return;
    underlying->UpgradeToOptionableUnderlying();
    // A later call for the same root refills the existing container, so a revaluation already
    // holding a pointer to it works with the same object.
    boost::shared_ptr<CNonStandardDeliverableContainer> deliverable = underlying->GetDeliverable(root);
    if (!deliverable) {
        deliverable = boost::make_shared<CNonStandardDeliverableContainer>();
        underlying->m_deliverables.SetValue(root, deliverable);
    }
    deliverable->SetData(cash, items);
    // Comes after SetData so that the revaluations it runs price from the new delivery.
    underlying->UpdateOptionsByRoot(root);
}
