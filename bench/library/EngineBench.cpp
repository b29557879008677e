// Per-call cost of posting one record to the processing threads, beside a bare round-robin post
// to four io contexts, and of the at-the-money search over a group of 50 strikes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/IRecord.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "CalcsLibrary/marketdata/YieldCurve.h"

namespace {

class CountingRecord : public IRecord {
public:
    void Update(int) override { m_updates.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long long> m_updates{0};
};

void WaitForUpdates(const CountingRecord& record, long long expected) {
    while (record.m_updates.load() < expected)
        std::this_thread::yield();
}

// Four io contexts with a thread each, posted to round robin: what the pool adds to.
class BarePool {
public:
    BarePool() {
        for (auto& c : m_contexts) {
            m_guards.emplace_back(boost::asio::make_work_guard(c));
            m_threads.emplace_back([&c] { c.run(); });
        }
    }
    ~BarePool() {
        for (auto& c : m_contexts)
            c.stop();
        for (auto& t : m_threads)
            t.join();
    }
    void Post(IRecord* record) {
        const unsigned slot = m_next++ % 4;
        boost::asio::post(m_contexts[slot], [record] { record->Update(0); });
    }

private:
    boost::asio::io_context m_contexts[4];
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guards;
    std::vector<std::thread> m_threads;
    unsigned m_next = 0;
};

void BM_BareRoundRobinPost(benchmark::State& state) {
    BarePool pool;
    CountingRecord record;
    long long posted = 0;
    for (auto _ : state) {
        pool.Post(&record);
        ++posted;
    }
    WaitForUpdates(record, posted);  // after the timed loop: the next run starts with empty queues
}
BENCHMARK(BM_BareRoundRobinPost);

// Posts that joined a waiting revaluation past a full queue, on every slot so far.
long long MergedPosts() {
    long long merged = 0;
    for (const CProcessingThread& slot : g_calcThreads)
        merged += static_cast<long long>(slot.MergedCount());
    return merged;
}

void BM_DistributeRecordToProcessingThread(benchmark::State& state) {
    StartProcessingThreads(4);
    CountingRecord record;
    const long long mergedBefore = MergedPosts();
    long long posted = 0;
    for (auto _ : state) {
        DistributeRecordToProcessingThread(&record);
        ++posted;
    }
    // After the timed loop: the next run starts with empty queues. A merged post runs with the
    // one it joined.
    WaitForUpdates(record, posted - (MergedPosts() - mergedBefore));
}
BENCHMARK(BM_DistributeRecordToProcessingThread);

// One underlying, one group of 50 strikes with a call and a put each, quoted around 100.
struct Chain50 {
    std::unique_ptr<CBaseUnderlyingRecord> underlying = std::make_unique<CBaseUnderlyingRecord>();
    std::vector<std::unique_ptr<CBaseOptionRecord>> options;
    boost::shared_ptr<COptionGroup> group;
    const DateTime now{2024, 1, 2, 10, 30, 0};

    Chain50() {
        g_yieldCurve.SetFirstMonth(Date(2024, 1, 1));
        for (int m = 1; m <= 12; ++m)
            g_yieldCurve.SetInterestRateForMonth(Date(2024, m, 1), 0.05);
        underlying->SetSymbol("ABC");
        boost::unique_lock<SharedMutex> lock(underlying->m_lock);
        for (int i = 0; i < 50; ++i) {
            const double strike = 75.0 + i;
            for (char right : {'c', 'p'}) {
                auto o = std::make_unique<CBaseOptionRecord>();
                o->SetContract("ABC", "ABC", 0, Date(2024, 7, 19), strike, right);
                const double intrinsic = right == 'c' ? std::max(100.0 - strike, 0.0) : std::max(strike - 100.0, 0.0);
                o->m_pData->m_bid = intrinsic + 1.0;
                o->m_pData->m_ask = intrinsic + 1.1;
                o->m_pData->m_underlyingCalcPrice = 100.0;
                underlying->AttachOptionRecord(o.get(), nullptr, DateTime());
                options.push_back(std::move(o));
            }
        }
        group = options.front()->m_pOptionGroup;
    }
};

void BM_CalculateATMCall50Strikes(benchmark::State& state) {
    Chain50 chain;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain.group->CalculateATMCall(chain.now, false));
}
BENCHMARK(BM_CalculateATMCall50Strikes);

// The refined search with the implied price and carry refreshed, under the group's lock: what
// every revaluation pays.
void BM_GetImpliedRate50Strikes(benchmark::State& state) {
    Chain50 chain;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain.group->GetImpliedRate(chain.now));
}
BENCHMARK(BM_GetImpliedRate50Strikes);

}  // namespace
