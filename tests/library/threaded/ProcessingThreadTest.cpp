#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <boost/thread/thread.hpp>

#include "CalcsLibrary/engine/CGlobalClock.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Polling.h"
#include "tests/library/EngineTestSupport.h"
#include "tests/library/threaded/FailingAllocation.h"

using enginetest::ActionRecord;
using enginetest::Gate;
using namespace std::chrono_literals;

namespace {

std::uint64_t TotalPosted() {
    std::uint64_t total = 0;
    for (const CProcessingThread& slot : g_calcThreads)
        total += slot.PostedCount();
    return total;
}

// Stops the pool and makes its queues runnable again, as shutting down and purging do.
bool StopPool() {
    const bool lastEnded = TerminateProcessingThreads();
    PurgeProcessingQueues();
    return lastEnded;
}

// Whether every record was revalued once, waiting for it a while.
bool EachRevaluedOnce(const std::vector<std::unique_ptr<ActionRecord>>& records) {
    return testaid::eventually([&] {
        for (auto& r : records)
            if (r->m_updates.load() != 1)
                return false;
        return true;
    }, 30s, 1ms);
}

int SlotOfThread(boost::thread::id id) {
    for (unsigned i = 0; i < kMaxCalcThreads; ++i)
        if (g_calcThreads[i].GetThreadId() == id)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(ThreadedProcessing, WithoutThreadsAPostDoesNothing) {
    ASSERT_EQ(g_nCalcThreads.load(), 0u);
    ActionRecord record;
    const std::uint64_t before = TotalPosted();
    DistributeRecordToProcessingThread(&record);
    EXPECT_EQ(TotalPosted(), before);
    EXPECT_EQ(record.m_updates.load(), 0);
}

TEST(ThreadedProcessing, StartCountsAtMostSixteen) {
    EXPECT_EQ(StartProcessingThreads(40), 16u);
    EXPECT_EQ(g_nCalcThreads.load(), 16u);
    for (const CProcessingThread& slot : g_calcThreads)
        EXPECT_TRUE(slot.IsRunning());
    // Slots already running are not started twice.
    const boost::thread::id first = g_calcThreads[0].GetThreadId();
    EXPECT_EQ(StartProcessingThreads(4), 4u);
    EXPECT_EQ(g_calcThreads[0].GetThreadId(), first);
    EXPECT_TRUE(StopPool());  // the sixteenth slot had a thread
}

TEST(ThreadedProcessing, PostsGoRoundRobinOverTheStartedSlots) {
    ASSERT_EQ(StartProcessingThreads(4), 4u);
    std::vector<std::atomic<int>> slotOf(5);
    std::vector<std::unique_ptr<ActionRecord>> records;
    for (int i = 0; i < 5; ++i) {
        slotOf[i] = -2;
        records.push_back(std::make_unique<ActionRecord>(
            [&slotOf, i] { slotOf[i] = SlotOfThread(boost::this_thread::get_id()); }));
    }
    for (auto& r : records)
        DistributeRecordToProcessingThread(r.get());
    ASSERT_TRUE(EachRevaluedOnce(records));
    // From slot 0 in a fresh process; one counter for all records in any case.
    const int first = slotOf[0].load();
    std::vector<int> slots;
    for (auto& s : slotOf)
        slots.push_back((s.load() - first + 4) % 4);
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_FALSE(StopPool());  // the sixteenth slot has no thread
}

TEST(ThreadedProcessing, ASlotWhoseThreadFailsToStartTakesNoPosts) {
    Logging::Capture log;
    {
        const testaid::FailingAllocations fail(1);  // the first slot's thread cannot be made
        EXPECT_EQ(StartProcessingThreads(4), 3u);
        EXPECT_EQ(testaid::FailingAllocations::pending(), 0);
    }
    EXPECT_EQ(g_nCalcThreads.load(), 3u);
    EXPECT_FALSE(g_calcThreads[0].IsRunning());
    EXPECT_TRUE(log.contains("\n[error]can't start processing thread: std::bad_alloc"));
    // Every post runs: none waits in the queue that no thread runs.
    std::vector<std::unique_ptr<ActionRecord>> records;
    for (int i = 0; i < 6; ++i) {
        records.push_back(std::make_unique<ActionRecord>());
        DistributeRecordToProcessingThread(records.back().get());
    }
    EXPECT_TRUE(EachRevaluedOnce(records));
    EXPECT_EQ(g_calcThreads[0].PostedCount(), 0u);
    // Started again, the slot takes its share.
    EXPECT_EQ(StartProcessingThreads(4), 4u);
    EXPECT_TRUE(g_calcThreads[0].IsRunning());
    StopPool();
}

// A post that cannot be queued (no memory) leaves no count behind: the record's next post, past
// the queue's bound, is queued instead of joining a revaluation that does not exist.
TEST(ThreadedProcessing, AFailedPostCountsNothingAndTheRecordsNextPostIsQueued) {
    CProcessingThread slot(CProcessingThread::kExitWaitMilliseconds, 1);
    ActionRecord filler, record;
    ASSERT_TRUE(slot.process(&filler));  // the queue at its bound
    {
        const testaid::FailingAllocations fail(1);
        EXPECT_THROW(slot.process(&record), std::bad_alloc);
    }
    EXPECT_EQ(slot.QueuedCount(), 1u);
    EXPECT_EQ(slot.PostedCount(), 1u);
    EXPECT_TRUE(slot.process(&record));
    EXPECT_EQ(slot.MergedCount(), 0u);
    ASSERT_TRUE(slot.CreateThread());
    EXPECT_TRUE(testaid::eventually([&] { return record.m_updates.load() == 1; }, 30s, 1ms));
    EXPECT_EQ(filler.m_updates.load(), 1);
}

TEST(ThreadedProcessing, AfterTerminationPostsWaitInTheQueueUntilAThreadRunsIt) {
    ASSERT_EQ(StartProcessingThreads(4), 4u);
    EXPECT_FALSE(TerminateProcessingThreads());
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_FALSE(g_calcThreads[i].IsRunning());
        EXPECT_FALSE(g_calcThreads[i].Joinable());
    }
    ActionRecord record;
    const std::uint64_t before = TotalPosted();
    for (int i = 0; i < 4; ++i)
        DistributeRecordToProcessingThread(&record);
    EXPECT_EQ(TotalPosted(), before + 4);  // queued; no thread exists to run them
    PurgeProcessingQueues();
    EXPECT_EQ(record.m_updates.load(), 0);  // the purge starts nothing
    // The purge discarded nothing: threads started again run what was queued.
    ASSERT_EQ(StartProcessingThreads(4), 4u);
    EXPECT_TRUE(testaid::eventually([&] { return record.m_updates.load() == 4; }, 30s, 1ms));
    StopPool();
}

TEST(ThreadedProcessing, PurgeRestartsOnlyAContextThatNoThreadRuns) {
    CProcessingThread slot;
    ASSERT_TRUE(slot.CreateThread());
    ASSERT_TRUE(testaid::eventually([&] { return slot.IsRunning(); }, 30s, 1ms));
    EXPECT_FALSE(slot.RestartStoppedQueue());  // running: restart() would break its run()
    ActionRecord record;
    slot.process(&record);
    EXPECT_TRUE(testaid::eventually([&] { return record.m_updates.load() == 1; }, 30s, 1ms));

    slot.SignalThreadToExit();
    ASSERT_TRUE(slot.TryJoinFor(boost::chrono::milliseconds(5000)));
    EXPECT_TRUE(slot.RestartStoppedQueue());
    EXPECT_FALSE(slot.RestartStoppedQueue());  // no longer stopped
    slot.process(&record);
    ASSERT_TRUE(slot.CreateThread());
    EXPECT_TRUE(testaid::eventually([&] { return record.m_updates.load() == 2; }, 30s, 1ms));
}

TEST(ThreadedProcessing, AThrowingRevaluationIsLoggedAndTheThreadGoesOn) {
    Logging::Capture log;
    CProcessingThread slot;
    ActionRecord throwsStd([] { throw std::runtime_error("bad record"); });
    ActionRecord throwsOther([] { throw 7; });
    boost::thread::id ranOn;
    ActionRecord next([&] { ranOn = boost::this_thread::get_id(); });
    slot.process(&throwsStd);
    slot.process(&throwsOther);
    slot.process(&next);
    ASSERT_TRUE(slot.CreateThread());
    ASSERT_TRUE(testaid::eventually([&] { return next.m_updates.load() == 1; }, 30s, 1ms));
    EXPECT_EQ(ranOn, slot.GetThreadId());
    EXPECT_TRUE(slot.IsRunning());
    const auto entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "\n[error]exception: CProcessingThread::Run() bad record"),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "\n[fatal]fatal exception: CProcessingThread::Run()"),
              entries.end());
}

// The log line of a failed revaluation cannot be written either: the thread still goes on.
TEST(ThreadedProcessing, AFailingLogOfAThrowingRevaluationLeavesTheThreadRunning) {
    Logging::setSink([](const std::string&) { throw std::bad_alloc(); });
    CProcessingThread slot;
    ActionRecord throws([] { throw std::runtime_error("bad record"); });
    ActionRecord next;
    slot.process(&throws);
    slot.process(&next);
    ASSERT_TRUE(slot.CreateThread());
    EXPECT_TRUE(testaid::eventually([&] { return next.m_updates.load() == 1; }, 30s, 1ms));
    EXPECT_TRUE(slot.IsRunning());
    Logging::setSink(Logging::Sink());
}

TEST(ThreadedProcessing, ASlotDestroyedUnderARunningRevaluationLeavesItsQueueAlive) {
    Gate entered, release;
    std::atomic<bool> finished{false};
    ActionRecord blocking([&] {
        entered.Open();
        release.Wait();
        finished = true;
    });
    ActionRecord after;
    auto slot = std::make_unique<CProcessingThread>(20);
    ASSERT_TRUE(slot->CreateThread());
    slot->process(&blocking);
    slot->process(&after);
    entered.Wait();
    slot.reset();  // waits 20 ms, then leaves the thread its context
    release.Open();
    // The thread finishes its revaluation in the context it still owns (AddressSanitizer would
    // report a freed one) and then ends without running the rest of the stopped queue.
    EXPECT_TRUE(testaid::eventually([&] { return finished.load(); }, 30s, 1ms));
}

TEST(ThreadedProcessing, ASlotWhoseThreadEndsInTimeFreesEverything) {
    auto slot = std::make_unique<CProcessingThread>();
    ASSERT_TRUE(slot->CreateThread());
    ActionRecord record;
    slot->process(&record);
    ASSERT_TRUE(testaid::eventually([&] { return record.m_updates.load() == 1; }, 30s, 1ms));
    slot.reset();  // LeakSanitizer reports whatever this leaves behind
}

TEST(GlobalClock, UsersCopyTheClockAndTheDateChangeClearsTheCache) {
    CGlobalClock::ResetToDate(2024, 3, 15);
    CGlobalClock::SetTimeOfDay(153045123);
    DateTime now = CGlobalClock::GetTapeTime();
    EXPECT_EQ(now.m_hour, 15);
    EXPECT_EQ(now.m_minute, 30);
    EXPECT_EQ(now.m_second, 45);
    EXPECT_EQ(now.m_millisecond, 123);
    const double first = now.GetUnixTime();
    EXPECT_EQ(CGlobalClock::GetTapeTime().m_unixTime, 0.0);  // the shared clock's cache stays empty

    CGlobalClock::SetDate(2024, 3, 16);
    DateTime later = CGlobalClock::GetTapeTime();
    EXPECT_EQ(later.m_hour, 15);
    EXPECT_DOUBLE_EQ(later.GetUnixTime() - first, 86400.0);

    // HHMMSSmmm beyond 23 hours stays an invalid hour rather than wrapping into the day.
    CGlobalClock::SetTimeOfDay(4294967295u);
    EXPECT_EQ(CGlobalClock::GetTapeTime().m_hour, 255);
    EXPECT_FALSE(CGlobalClock::GetTapeTime().IsValid());

    CGlobalClock::Reset();
    const DateTime zero = CGlobalClock::GetTapeTime();
    EXPECT_EQ(zero.m_year, 0);
    EXPECT_EQ(zero.m_hour, 0);
    EXPECT_EQ(zero.m_unixTime, 0.0);
}
