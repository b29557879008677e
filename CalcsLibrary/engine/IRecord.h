#pragma once
// The library's abstract record: a record lock and the caller's foreign id.
#include <atomic>
#include <cstdint>

#include "CalcsLibrary/base/SharedMutex.h"

class IRecord {
public:
    IRecord() = default;
    virtual void SetForeignID(long long id) { m_foreignId.store(id); }
    virtual ~IRecord() = default;
    virtual int GetSecurityType() const { return 95; }
    // Run on a processing thread for each post; the base does nothing.
    virtual void Update(int) {}

    long long GetForeignID() const { return m_foreignId.load(); }

    // The record lock, after the registry lock in the library's order (registry, record,
    // underlying, group, leaves).
    // Option record: held exclusively by each revaluation; shared by the reading exports. Guards
    // the results and inputs of the last valuation (the quote is written and read whole without
    // it).
    // Underlying record: exclusive while options are attached or the option part is created;
    // shared by revaluations and look-ups. Guards the groups and the strike lists (the option
    // records' links, pairs and group pointers) with their indexes. Registration takes it with no
    // other library lock held and calls no callback under it.
    mutable SharedMutex m_lock;

    IRecord(const IRecord&) = delete;
    IRecord& operator=(const IRecord&) = delete;

    // The record's posts queued and not yet started, counted per clean-up generation, so that a
    // post past a full queue can join the revaluation already waiting (it reads the newest quote
    // when it starts). Posters and processing threads change it; see CProcessingThread::process.
    //
    // Counts one more queued post of the generation and returns true; when mergeable is set and a
    // post of this generation is still waiting, counts nothing and returns false.
    bool MarkQueued(std::uint32_t generation, bool mergeable) {
        std::uint64_t mark = m_queueMark.load();
        for (;;) {
            const std::uint32_t waiting = QueuedOf(mark, generation);
            if (mergeable && waiting > 0)
                return false;
            if (m_queueMark.compare_exchange_weak(mark, Mark(generation, waiting + 1)))
                return true;
        }
    }
    // A post of the generation has started; before the revaluation reads anything.
    void MarkStarted(std::uint32_t generation) { CountOneLess(generation); }
    // A post counted by MarkQueued was not queued after all (the post failed).
    void UnmarkQueued(std::uint32_t generation) { CountOneLess(generation); }

protected:
    // Set at creation on the control thread; read anywhere (log lines, result callback).
    std::atomic<long long> m_foreignId{-1};

private:
    void CountOneLess(std::uint32_t generation) {
        std::uint64_t mark = m_queueMark.load();
        for (;;) {
            const std::uint32_t waiting = QueuedOf(mark, generation);
            if (waiting == 0 || m_queueMark.compare_exchange_weak(mark, Mark(generation, waiting - 1)))
                return;
        }
    }
    // Generation in the high half, count in the low half; a mark of an older generation counts 0
    // (its posts are discarded, never started).
    static std::uint64_t Mark(std::uint32_t generation, std::uint32_t waiting) {
        return (static_cast<std::uint64_t>(generation) << 32) | waiting;
    }
    static std::uint32_t QueuedOf(std::uint64_t mark, std::uint32_t generation) {
        return static_cast<std::uint32_t>(mark >> 32) == generation ? static_cast<std::uint32_t>(mark) : 0;
    }
    std::atomic<std::uint64_t> m_queueMark{0};
};
