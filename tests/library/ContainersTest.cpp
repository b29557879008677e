/*
 * Checks the library's containers: a chunked, append-only allocator addressed by index, a map
 * behind a lock, and a hash container of pointers. The allocator tests follow its growth,
 * clearing, up-front reservation and recovery from a failed allocation. Two tests run reader
 * threads against a single writer, with each stored value computed from its index or key, so that
 * a reader can recognise a wrong value without sharing further state with the writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CalcsLibrary/base/Containers.h"

// Capacity counts the slots of the chunk table, not elements. With 512 elements to a chunk, push
// 1025 needs a third chunk and the table goes from 2 slots to 4; push 2049 needs a fifth and it
// goes to 8.
TEST(Allocator, GrowsByChunksAndDoublesTheTable) {
    CAllocator<int> a(512);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    struct Step {
        uint64_t pushes;  // total after this step
        uint64_t chunks;
        uint64_t capacity;
    };
    const Step steps[] = {{1, 1, 1}, {512, 1, 1}, {513, 2, 2}, {1024, 2, 2}, {1025, 3, 4}, {2049, 5, 8}};
    uint64_t pushed = 0;
    for (const Step& s : steps) {
        // The count carries over from step to step, so each step pushes only the difference to its
        // total.
        for (; pushed < s.pushes; ++pushed)
            ASSERT_EQ(a.Push(static_cast<int>(pushed * 7)), pushed);
        EXPECT_EQ(a.Count(), s.pushes);
        EXPECT_EQ(a.ChunkCount(), s.chunks) << "after " << s.pushes;
        EXPECT_EQ(a.Capacity(), s.capacity) << "after " << s.pushes;
    }
    for (uint64_t i = 0; i < pushed; ++i) {
        int v = -1;
        ASSERT_TRUE(a.Get(i, v));
        ASSERT_EQ(v, static_cast<int>(i * 7));
    }
}

TEST(Allocator, ReadsPastTheCountYieldNothing) {
    CAllocator<int> a(512);
    for (int i = 0; i < 512; ++i)
        a.Push(i + 1);
    int v = -5;
    // Index 512 would be the first slot of a second chunk that doesn't exist. A refused read
    // returns false and leaves the caller's variable as it was.
    EXPECT_FALSE(a.Get(512, v));
    EXPECT_FALSE(a.Get(CAllocator<int>::kInvalidIndex, v));
    EXPECT_EQ(v, -5);
    EXPECT_FALSE(a.Set(512, 1));
    EXPECT_TRUE(a.Set(511, 0));
    ASSERT_TRUE(a.Get(511, v));
    EXPECT_EQ(v, 0);
}

TEST(Allocator, ClearingRestartsIndexesAtZero) {
    CAllocator<int*> a(512);
    int x = 0;
    for (int i = 0; i < 600; ++i)
        a.Push(&x);
    // Clear gives up the two chunks and the table too, not just the count, so growth starts again
    // from nothing.
    a.Clear();
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.ChunkCount(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    int* p = &x;
    EXPECT_FALSE(a.Get(0, p));
    // A null pointer is an ordinary element: it takes index 0 and counts like any other.
    EXPECT_EQ(a.Push(nullptr), 0u);
    EXPECT_EQ(a.Push(&x), 1u);
}

TEST(Allocator, InitialElementsReserveChunksOnly) {
    // 1000 elements round up to two chunks of 512. The count stays 0, and the 1024 pushes below
    // fit without a further chunk.
    CAllocator<int> a(512, 1000);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.ChunkCount(), 2u);
    EXPECT_EQ(a.Capacity(), 2u);
    for (int i = 0; i < 1024; ++i)
        a.Push(i);
    EXPECT_EQ(a.ChunkCount(), 2u);
}

namespace {
// An element whose construction fails on demand, standing in for an exhausted heap.
struct Fragile {
    // Only default construction looks at the flag. Copying a Fragile works while it is set, so a
    // push fails only where a new chunk has to construct its elements.
    static std::atomic<bool> s_fail;
    Fragile() {
        if (s_fail)
            throw std::bad_alloc();
    }
    int value = 0;
};
std::atomic<bool> Fragile::s_fail{false};
}  // namespace

TEST(Allocator, FailedGrowthReturnsMinusOneAndKeepsTheCount) {
    CAllocator<Fragile> a(4);
    // Both objects must be built before the flag is set, since their own constructor would throw.
    Fragile f;
    Fragile out;
    for (int i = 0; i < 4; ++i) {
        f.value = i;
        ASSERT_EQ(a.Push(f), static_cast<uint64_t>(i));
    }
    Fragile::s_fail = true;
    f.value = 99;
    // The fifth push needs a second chunk, whose construction throws. Push turns that into the
    // invalid index instead of letting the exception out.
    EXPECT_EQ(a.Push(f), CAllocator<Fragile>::kInvalidIndex);
    EXPECT_EQ(a.Count(), 4u);
    EXPECT_EQ(a.ChunkCount(), 1u);
    EXPECT_EQ(a.Push(f), CAllocator<Fragile>::kInvalidIndex);
    EXPECT_EQ(a.ChunkCount(), 1u);
    EXPECT_FALSE(a.Get(4, out));
    Fragile::s_fail = false;
    // The failed pushes used up no index: the next element gets 4, and the earlier ones are
    // intact.
    EXPECT_EQ(a.Push(f), 4u);
    ASSERT_TRUE(a.Get(3, out));
    EXPECT_EQ(out.value, 3);
    ASSERT_TRUE(a.Get(4, out));
    EXPECT_EQ(out.value, 99);
}

TEST(Allocator, ReadersNeverSeeAnUnsetSlot) {
    CAllocator<uint64_t> a(512);
    // 20000 pushes fill 40 chunks, so the chunk table is replaced several times while the readers
    // are using it.
    constexpr uint64_t kPushes = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                // Whatever count a reader sees, all slots below it must be readable. Values are i
                // * 3 + 1 and so never 0, which lets a slot that is still zero show up as wrong.
                const uint64_t n = a.Count();
                if (n == 0)
                    continue;
                uint64_t v = 0;
                // The newest visible slot must already hold its value.
                if (!a.Get(n - 1, v) || v != (n - 1) * 3 + 1)
                    ++bad;
                if (a.Get(n / 2, v) && v != (n / 2) * 3 + 1)
                    ++bad;
            }
        });
    }
    for (uint64_t i = 0; i < kPushes; ++i)
        ASSERT_EQ(a.Push(i * 3 + 1), i);
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(a.Count(), kPushes);
}

TEST(LockingMap, GetAndSetValue) {
    CThreadSafeLockingMap<std::string, std::string> map;
    std::string out = "untouched";
    EXPECT_FALSE(map.GetValue("SPXW", out));
    EXPECT_EQ(out, "untouched");
    map.SetValue("SPXW", "^SPX");
    // Setting an existing key replaces its value; the size stays 1.
    map.SetValue("SPXW", "SPX");
    EXPECT_EQ(map.Size(), 1u);
    ASSERT_TRUE(map.GetValue("SPXW", out));
    EXPECT_EQ(out, "SPX");
    map.ClearMap();
    EXPECT_FALSE(map.GetValue("SPXW", out));
}

TEST(LockingMap, ConcurrentReadersAndWriter) {
    CThreadSafeLockingMap<long long, int> map;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                for (long long k = 0; k < 64; ++k) {
                    int v = -1;
                    // A miss is no error, because the writer clears the map after each round. Only
                    // a value other than twice its key counts as bad.
                    if (map.GetValue(k, v) && v != static_cast<int>(k) * 2)
                        ++bad;
                }
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        for (long long k = 0; k < 64; ++k)
            map.SetValue(k, static_cast<int>(k) * 2);
        map.ClearMap();
    }
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

namespace {
struct Record {
    int id;
};
}  // namespace

TEST(HashContainer, FindInsertClear) {
    CHashContainer<Record, std::string, boost::unordered_map<std::string, Record*>> container;
    // The record lives on the stack and the container holds just its address, so Clear may forget
    // it but must not delete it.
    Record ibm{1};
    EXPECT_EQ(container.Find("IBM"), nullptr);
    container.Insert("IBM", &ibm);
    EXPECT_EQ(container.Find("IBM"), &ibm);
    EXPECT_EQ(container.Find("ibm"), nullptr);
    container.Clear();
    EXPECT_EQ(container.Find("IBM"), nullptr);
    EXPECT_EQ(container.Size(), 0u);
}
