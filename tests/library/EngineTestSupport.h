#pragma once
// Test aids for the engine: options built and attached as registration would, flat rates,
// quotes written as the message handler writes them, and a record whose revaluation a test drives.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/IRecord.h"
#include "CalcsLibrary/marketdata/YieldCurve.h"

namespace enginetest {

// Every month of the global curve at one interest and one stock rate.
inline void SetFlatRates(double interest, double stock = 0.0) {
    g_yieldCurve.SetFirstMonth(Date(2020, 1, 1));
    for (int year = 2020; year < 2030; ++year)
        for (int month = 1; month <= 12; ++month) {
            g_yieldCurve.SetInterestRateForMonth(Date(year, month, 1), interest);
            g_yieldCurve.SetStockRateForMonth(Date(year, month, 1), stock);
        }
}

inline std::unique_ptr<CBaseUnderlyingRecord> MakeUnderlying(const char* symbol) {
    auto u = std::make_unique<CBaseUnderlyingRecord>();
    u->SetSymbol(symbol);
    return u;
}

inline std::unique_ptr<CBaseOptionRecord> MakeOption(const char* root, Date expiry, double strike, char right,
                                                     const char* symbol = "ABC") {
    auto o = std::make_unique<CBaseOptionRecord>();
    o->SetContract(root, symbol, 0, expiry, strike, right);
    return o;
}

// As registration attaches: the underlying's lock held exclusively.
inline int Attach(CBaseUnderlyingRecord& u, CBaseOptionRecord& o) {
    boost::unique_lock<SharedMutex> lock(u.m_lock);
    return u.AttachOptionRecord(&o, nullptr, DateTime());
}

// As a quote message writes it, with the underlying's calculation price; the user volatility stays.
inline void Quote(CBaseOptionRecord& o, double bid, double ask, double calcPrice) {
    o.SetQuote(bid, ask, o.GetQuote().userIV, &calcPrice);
}

// A record whose revaluation runs the test's action on the processing thread.
class ActionRecord : public IRecord {
public:
    explicit ActionRecord(std::function<void()> action = {}) : m_action(std::move(action)) {}
    void Update(int) override {
        if (m_action)
            m_action();
        m_updates.fetch_add(1);
    }
    std::atomic<int> m_updates{0};

private:
    std::function<void()> m_action;
};

// A one-shot gate: threads wait until it is opened.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

}  // namespace enginetest
