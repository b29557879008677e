#pragma once
// The pool of processing threads: each slot runs its own io context and revalues the records
// posted to it, first in first out. One round-robin counter spreads records over the slots.
// Each queue has a bound: past it, a record that already waits in some queue is not queued again,
// so a storm of quotes costs at most the bound plus one post per record.
#include <atomic>
#include <cstdint>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "CalcsLibrary/base/mqnTypes.h"

class IRecord;
class CBaseOptionRecord;
class CBaseUnderlyingRecord;

// An abstract thread with a stop flag and a running flag. What a thread uses it shares with its
// object by shared pointer, as the service's threads share their state: a thread that outlives
// its object (not ended within the destructor's wait, and left detached) keeps it alive, and
// the last of the two to let go frees it.
class CThread {
public:
    virtual void Kill();  // sets the stop flag only

    // Clears the stop flag and starts the thread (StartThread); false when one is still running
    // or it cannot be started. Called on the control thread.
    bool CreateThread();

    bool IsRunning() const { return m_flags->m_bRunning.load(); }
    // Control thread only (the thread object is not shared).
    bool Joinable() const { return m_thread.joinable(); }
    // Waits at most the duration for the thread to end; true when it ended (or there is none).
    bool TryJoinFor(boost::chrono::milliseconds wait);
    boost::thread::id GetThreadId() const { return m_thread.get_id(); }

protected:
    struct Flags {
        std::atomic<bool> m_bStop{false};
        std::atomic<bool> m_bRunning{false};  // set by CreateThread, cleared by the thread at its end
    };

    CThread();
    // Not virtual: slots are never deleted through the base. Frees nothing a live thread uses.
    ~CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // A new thread running the body, which holds its own share of what it uses (the flags among
    // it) and clears the running flag when it ends. Throws when no thread can be started.
    virtual boost::thread StartThread() = 0;

    // Ends the thread within the wait, or leaves it detached; returns whether it ended.
    bool StopWaitOrDetach(boost::chrono::milliseconds wait);

    const boost::shared_ptr<Flags> m_flags;
    boost::thread m_thread;  // control thread only
};

// Final: a slot is deleted as itself, never through the base, whose destructor is not virtual.
class CProcessingThread final : public CThread {
public:
    static constexpr unsigned kExitWaitMilliseconds = 2000;
    // How long an emptied queue is watched before its thread sleeps.
    static constexpr unsigned kIdleWatchMicroseconds = 50;
    // Posts a queue takes one by one before it merges: some 40 ms of American revaluations.
    static constexpr std::uint64_t kDefaultQueueBound = 4096;

    explicit CProcessingThread(unsigned exitWaitMilliseconds = kExitWaitMilliseconds,
                               std::uint64_t queueBound = kDefaultQueueBound);
    // Stops the context and waits for the thread at most the exit wait; a thread still running
    // then keeps its context and queue (its share of them), which go when it ends.
    ~CProcessingThread();

    // Posts one revaluation of the record (Update with 0) to this slot's queue. With the queue at
    // its bound, a record that has a revaluation queued and not started (on any slot) is not
    // queued again: that one reads the newest quote. Returns whether it queued. Never blocks.
    // A post that throws (no memory) counts nothing, in the queue or the record, and rethrows.
    bool process(IRecord* record);
    // Posts waiting in this queue (posted, not yet taken).
    std::uint64_t QueuedCount() const {
        return m_queue->m_nPosted.load(std::memory_order_relaxed) - m_queue->m_nTaken.load(std::memory_order_relaxed);
    }
    // The bound at which posts start to merge; the control thread sets it (tests, the pool).
    void SetQueueBound(std::uint64_t bound) { m_queueBound.store(bound); }
    // Sets the stop flag and stops the io context; the running Run returns after its current call.
    void SignalThreadToExit();
    // Makes a stopped context runnable again, only while no run() of it is active; queued work
    // stays. Returns whether it restarted the context.
    bool RestartStoppedQueue();
    // Returns once the revaluation running on this slot (if any) has finished.
    void WaitForRunningRecord();
    // Number of posts this slot has queued, run or skipped (tests, benchmarks); merged posts are
    // counted apart.
    std::uint64_t PostedCount() const { return m_queue->m_nPosted.load(); }
    std::uint64_t MergedCount() const { return m_queue->m_nMerged.load(); }

private:
    struct Queue {
        boost::asio::io_context m_io;  // its own lock guards the queue
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
        // Held by this slot's thread for each revaluation, so that clean-up can wait for the one
        // running. Taken before any record lock.
        boost::mutex m_processMutex;
        // Guards m_bInRun: restart() is legal only while no run() of the context is active.
        boost::mutex m_runMutex;
        bool m_bInRun = false;
        std::atomic<std::uint64_t> m_nPosted{0};
        std::atomic<std::uint64_t> m_nTaken{0};  // posts whose turn has come, run or skipped
        std::atomic<std::uint64_t> m_nMerged{0}; // posts not queued: their record was waiting
        Queue();
    };

    boost::thread StartThread() override;
    // The thread's body, with its own share of the flags and the queue: Run, then the running
    // flag cleared.
    static void ThreadFunc(boost::shared_ptr<Flags> flags, boost::shared_ptr<Queue> queue);
    // Runs the io context until it is stopped. An exception escaping one revaluation is logged
    // ("exception: CProcessingThread::Run() " and its text, or the fatal line) and the context
    // runs on with the next record: the thread ends only when told to.
    static void Run(Queue& queue, const Flags& flags);
    // Runs on the slot's thread: revalues the record unless a clean-up came after the post.
    static void _process(Queue* queue, IRecord* record, std::uint64_t generation);
    // Runs the context until it is stopped, as run() does, but when the queue runs empty it keeps
    // looking for a short while before it sleeps: a post that comes meanwhile then finds the thread
    // awake and costs the poster no wake-up of a sleeping thread.
    static void RunUntilStopped(Queue& queue);

    const boost::shared_ptr<Queue> m_queue;
    const unsigned m_exitWaitMilliseconds;
    std::atomic<std::uint64_t> m_queueBound;
};

constexpr unsigned kMaxCalcThreads = 16;

// The 16 slots, built with no thread running; InitalizeDll starts the first g_nCalcThreads.
extern CProcessingThread g_calcThreads[kMaxCalcThreads];
// Number of slots whose thread was started (0 to 16); written on the control thread, read by
// every post.
extern std::atomic<unsigned> g_nCalcThreads;

// Posts the record to the next of those slots round robin (one counter for all records); nothing
// when no thread was started.
void DistributeRecordToProcessingThread(IRecord* record);
// The queue bound of all 16 slots (tests and benchmarks shorten it).
void SetProcessingQueueBound(std::uint64_t bound);

// After an option's revaluation, in its turn and with no library lock held: the result callback
// with that revaluation's result (taken under its record lock), kind 12, the record index and its
// foreign id.
void OptionPostProcess(CBaseOptionRecord* record, const MqnFullCalcMessage& result);
// After an underlying's update: the kind-11 notification with an all-zero message, when the
// result callback is set and the underlying has its option part (read under its record lock,
// which the caller must not hold).
void UnderlyingPostProcess(CBaseUnderlyingRecord* record);

// Starts the slots from 0 up to min(count, 16) whose thread is not running; the slots of that
// range that have a thread then take the posts (a slot whose thread failed to start is left out,
// its failure logged). Stores their number in g_nCalcThreads and returns it (initialisation).
unsigned StartProcessingThreads(unsigned count);
// Restarts every stopped context whose thread has ended; discards nothing, starts nothing.
void PurgeProcessingQueues();
// Signals each of the 16 slots to exit and waits at most 2 s for each thread that exists;
// returns the outcome of the sixteenth slot's wait (false when it has no thread).
bool TerminateProcessingThreads();
// Before records are freed: work posted until now is discarded (never runs later), and the
// revaluation running on each slot is waited for. Control thread only.
void DiscardQueuedRecords();
