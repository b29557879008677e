#include "CalcsLibrary/engine/ProcessingThread.h"

#include <chrono>
#include <exception>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "common/Logging.h"

// g_calcThreads is defined with the other load-time globals, built last (EntitiesManagement.cpp).
std::atomic<unsigned> g_nCalcThreads{0};

namespace {

// A pause for a spinning wait, so that it does not starve the sibling hardware thread.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Shared by every record, so successive posts of one option usually land on different slots.
std::atomic<unsigned> nNextThread{0};

// The slots that take posts, in slot order: the first g_nCalcThreads entries. A slot whose thread
// did not start is left out, so that no post waits in a queue that no thread runs.
std::atomic<unsigned char> s_liveSlots[kMaxCalcThreads] = {};

// Raised by each clean-up; a post made before it is skipped when its turn comes.
std::atomic<std::uint64_t> s_generation{0};

// Merged posts are logged when they start and then at most every 10 s while they go on, with
// their count since the last line: a client that sends faster than the threads revalue is told
// once, not at every quote.
constexpr std::chrono::seconds kMergeReportInterval{10};
std::atomic<std::uint64_t> s_unreportedMerges{0};
std::atomic<std::chrono::steady_clock::rep> s_lastMergeReport{std::numeric_limits<std::chrono::steady_clock::rep>::min()};

void ReportMerges(bool merged) {
    if (merged)
        s_unreportedMerges.fetch_add(1, std::memory_order_relaxed);
    else if (s_unreportedMerges.load(std::memory_order_relaxed) == 0)
        return;
    const std::chrono::steady_clock::rep now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::chrono::steady_clock::rep last = s_lastMergeReport.load(std::memory_order_relaxed);
    const std::chrono::steady_clock::rep interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMergeReportInterval).count();
    if (last > now - interval || !s_lastMergeReport.compare_exchange_strong(last, now))
        return;
    const std::uint64_t count = s_unreportedMerges.exchange(0);
    if (count > 0)
        LOG_WARNING << "processing queues at their bound: " << count
                    << " posts joined their record's waiting revaluation";
}

}  // namespace

// ---- CThread ----

CThread::CThread() : m_flags(boost::make_shared<Flags>()) {}

void CThread::Kill() { m_flags->m_bStop.store(true); }

bool CThread::CreateThread() {
    if (m_flags->m_bRunning.load())
        return false;  // one thread per object
    if (m_thread.joinable())
        m_thread.join();  // a thread that ended on its own
    m_flags->m_bStop.store(false);
    // Set here as well as in the thread, so that a second start cannot slip in before it runs.
    m_flags->m_bRunning.store(true);
    try {
        m_thread = StartThread();
    } catch (const std::exception& e) {
        m_flags->m_bRunning.store(false);
        LOG_ERROR << "can't start processing thread: " << e.what();
        return false;
    }
    return true;
}

bool CThread::TryJoinFor(boost::chrono::milliseconds wait) {
    if (!m_thread.joinable())
        return true;
    return m_thread.try_join_for(wait);
}

bool CThread::StopWaitOrDetach(boost::chrono::milliseconds wait) {
    if (TryJoinFor(wait))
        return true;
    m_thread.detach();  // it keeps its share of what it uses
    return false;
}

// ---- CProcessingThread ----

CProcessingThread::Queue::Queue() : m_work(boost::asio::make_work_guard(m_io)) {}

CProcessingThread::CProcessingThread(unsigned exitWaitMilliseconds, std::uint64_t queueBound)
    : m_queue(boost::make_shared<Queue>()), m_exitWaitMilliseconds(exitWaitMilliseconds), m_queueBound(queueBound) {}

CProcessingThread::~CProcessingThread() {
    SignalThreadToExit();
    StopWaitOrDetach(boost::chrono::milliseconds(m_exitWaitMilliseconds));
}

boost::thread CProcessingThread::StartThread() {
    return boost::thread(&CProcessingThread::ThreadFunc, m_flags, m_queue);
}

void CProcessingThread::ThreadFunc(boost::shared_ptr<Flags> flags, boost::shared_ptr<Queue> queue) {
    flags->m_bRunning.store(true);
    Run(*queue, *flags);
    flags->m_bRunning.store(false);
}

void CProcessingThread::Run(Queue& queue, const Flags& flags) {
    for (;;) {
        {
            boost::lock_guard<boost::mutex> lock(queue.m_runMutex);
            if (flags.m_bStop.load())
                return;
            queue.m_bInRun = true;
        }
        bool stopped = false;
        try {
            RunUntilStopped(queue);  // throws a system error for an error of the context itself
            stopped = true;
        } catch (const std::exception& e) {
            LOG_ERROR << "exception: CProcessingThread::Run() " << e.what();
        } catch (...) {
            LOG_FATAL << "fatal exception: CProcessingThread::Run()";
        }
        {
            boost::lock_guard<boost::mutex> lock(queue.m_runMutex);
            queue.m_bInRun = false;
        }
        // The work guard keeps run() going until the context is stopped; after an exception
        // the context runs on with the next record without a restart.
        if (stopped)
            return;
    }
}

void CProcessingThread::RunUntilStopped(Queue& queue) {
    boost::asio::io_context& io = queue.m_io;
    for (;;) {
        if (io.poll_one() != 0)
            continue;
        if (io.stopped())
            return;
        // Empty: watch the counters (no lock) for a while; a post counts itself before it queues.
        const std::chrono::steady_clock::time_point until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(kIdleWatchMicroseconds);
        bool pending = false;
        while (!pending && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 64 && !pending; ++i) {
                CpuRelax();
                pending = queue.m_nPosted.load(std::memory_order_relaxed) !=
                          queue.m_nTaken.load(std::memory_order_relaxed);
            }
            if (io.stopped())
                return;
        }
        if (pending)
            continue;  // poll_one takes it once it is queued
        // The work guard keeps run_one waiting until a post or a stop; 0 means stopped.
        if (io.run_one() == 0)
            return;
    }
}

bool CProcessingThread::process(IRecord* record) {
    Queue* queue = m_queue.get();
    const std::uint64_t generation = s_generation.load();
    // The caller stored the quote before this check; a waiting revaluation that the check sees
    // has not started yet, so it reads that quote (the quote's last store and first load, like
    // the mark's, are sequentially consistent).
    const bool full = QueuedCount() >= m_queueBound.load(std::memory_order_relaxed);
    if (!record->MarkQueued(static_cast<std::uint32_t>(generation), full)) {
        queue->m_nMerged.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    queue->m_nPosted.fetch_add(1, std::memory_order_relaxed);
    try {
        boost::asio::post(queue->m_io, [queue, record, generation] { _process(queue, record, generation); });
    } catch (...) {
        // Not queued after all (no memory for the post): neither the queue nor the record counts
        // it, so the record's next quote is queued rather than merged into nothing.
        queue->m_nPosted.fetch_sub(1, std::memory_order_relaxed);
        record->UnmarkQueued(static_cast<std::uint32_t>(generation));
        throw;
    }
    return true;
}

void CProcessingThread::_process(Queue* queue, IRecord* record, std::uint64_t generation) {
    queue->m_nTaken.fetch_add(1, std::memory_order_relaxed);
    boost::lock_guard<boost::mutex> lock(queue->m_processMutex);
    if (generation != s_generation.load())
        return;  // posted before a clean-up: the record may be gone
    record->MarkStarted(static_cast<std::uint32_t>(generation));
    record->Update(0);
}

void CProcessingThread::SignalThreadToExit() {
    m_flags->m_bStop.store(true);
    m_queue->m_io.stop();
}

bool CProcessingThread::RestartStoppedQueue() {
    Queue& queue = *m_queue;
    boost::lock_guard<boost::mutex> lock(queue.m_runMutex);
    if (queue.m_bInRun || !queue.m_io.stopped())
        return false;
    queue.m_io.restart();
    return true;
}

void CProcessingThread::WaitForRunningRecord() { boost::lock_guard<boost::mutex> lock(m_queue->m_processMutex); }

// ---- the pool ----

void DistributeRecordToProcessingThread(IRecord* record) {
    const unsigned threads = g_nCalcThreads.load();
    if (threads == 0)
        return;
    const unsigned slot = s_liveSlots[nNextThread.fetch_add(1, std::memory_order_relaxed) % threads].load(
        std::memory_order_relaxed);
    ReportMerges(!g_calcThreads[slot].process(record));
}

void SetProcessingQueueBound(std::uint64_t bound) {
    for (CProcessingThread& slot : g_calcThreads)
        slot.SetQueueBound(bound);
}

unsigned StartProcessingThreads(unsigned count) {
    const unsigned threads = count > kMaxCalcThreads ? kMaxCalcThreads : count;
    unsigned live = 0;
    for (unsigned i = 0; i < threads; ++i) {
        if (g_calcThreads[i].IsRunning() || g_calcThreads[i].CreateThread())
            s_liveSlots[live++].store(static_cast<unsigned char>(i), std::memory_order_relaxed);
    }
    // After the slots: a post that sees the count sees them.
    g_nCalcThreads.store(live);
    return live;
}

void PurgeProcessingQueues() {
    for (CProcessingThread& slot : g_calcThreads)
        slot.RestartStoppedQueue();
}

bool TerminateProcessingThreads() {
    bool ended = false;
    for (CProcessingThread& slot : g_calcThreads) {
        slot.SignalThreadToExit();
        ended = slot.Joinable() && slot.TryJoinFor(boost::chrono::milliseconds(CProcessingThread::kExitWaitMilliseconds));
    }
    return ended;
}

void DiscardQueuedRecords() {
    s_generation.fetch_add(1);
    for (CProcessingThread& slot : g_calcThreads)
        slot.WaitForRunningRecord();
}

// ---- post-processing ----

void OptionPostProcess(CBaseOptionRecord* record, const MqnFullCalcMessage& result) {
    if (!record)
        return;
    // No lock is held: the receiver may read the record's inputs, which takes its lock shared.
    if (const MqnResultCallback callback = g_ClientCallback.load())
        callback(&result, 12, record->GetOptionId(), record->GetForeignID());
}

void UnderlyingPostProcess(CBaseUnderlyingRecord* record) {
    if (!record || !record->HasOptionPart())
        return;
    const MqnResultCallback callback = g_ClientCallback.load();
    if (!callback)
        return;
    const MqnFullCalcMessage message = {};
    callback(&message, 11, record->m_recordIndex, record->GetForeignID());
}
