#pragma once
// The library's abstract record: a record lock and the caller's foreign id.
#include <atomic>

#include <boost/thread/shared_mutex.hpp>

class IRecord {
public:
    IRecord() = default;
    virtual void SetForeignID(long long id) { m_foreignId.store(id); }
    virtual ~IRecord() = default;
    virtual int GetSecurityType() const { return 95; }
    // Run on a processing thread for each post; the base does nothing.
    virtual void Update(int) {}

    long long GetForeignID() const { return m_foreignId.load(); }

    // The record lock, the first lock of the library's order (record, underlying, group, leaves).
    // Option record: held exclusively by the quote writer (control thread) and by each
    // revaluation; shared by the reading exports. Guards the quote, user volatility, results and
    // inputs of the last valuation. Underlying record: exclusive while options are attached or
    // the option part is created; shared by revaluations and look-ups. Guards the groups and the
    // strike lists (the option records' links, pairs and group pointers).
    mutable boost::shared_mutex m_lock;

    IRecord(const IRecord&) = delete;
    IRecord& operator=(const IRecord&) = delete;

protected:
    // Set at creation on the control thread; read anywhere (log lines, result callback).
    std::atomic<long long> m_foreignId{-1};
};
