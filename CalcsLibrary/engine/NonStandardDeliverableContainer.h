#pragma once
// What one option root of one underlying delivers after a corporate action: a cash amount and a
// basket of other securities, valued from their current prices.
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "CalcsLibrary/base/mqnTypes.h"

class CBaseUnderlyingRecord;

class CNonStandardDeliverableContainer {
public:
    CNonStandardDeliverableContainer() = default;
    CNonStandardDeliverableContainer(const CNonStandardDeliverableContainer&) = delete;
    CNonStandardDeliverableContainer& operator=(const CNonStandardDeliverableContainer&) = delete;

    // Marks the container valid and replaces the cash and every component (control thread).
    void SetData(const double& cash, const std::vector<MqnOptionDeliveryItem>& items);
    // The deliverable's value per share; 0 until data was set.
    double EvaluateCurrentValue() const;
    bool IsValid() const;

private:
    // Finds or creates the item's underlying (no option part) and appends it with its quantity;
    // an item whose underlying cannot be created is left out. Runs before the lock is taken.
    static void processDeliveryItem(const MqnOptionDeliveryItem& item, std::vector<CBaseUnderlyingRecord*>& components,
                                    std::vector<double>& quantities);

    // The container's lock, before the components' price locks. Exclusive in SetData (only to
    // swap in the new data), shared in EvaluateCurrentValue. Guards what follows.
    mutable boost::shared_mutex m_lock;
    bool m_bValid = false;
    double m_cash = 0.0;  // per contract
    std::vector<CBaseUnderlyingRecord*> m_components;  // not owned
    std::vector<double> m_quantities;                  // shares per contract, same order
};

// The delivery of one root of an underlying: its deliverable (made on first use) set to the cash
// and the components, the underlying created when unknown and given its option part; then every
// option of the root is revalued on this thread, each with its result. Nothing without both names
// or when the underlying cannot be created.
void SetRootDeliverable(const char* underlyingSymbol, const char* root, const double& cash,
                        const std::vector<MqnOptionDeliveryItem>& items);
