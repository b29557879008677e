#pragma once
// Lock-protected containers shared between the control thread and the processing threads.
#include <cstddef>
#include <cstdint>
#include <new>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>

#include "CalcsLibrary/base/SharedMutex.h"

// A growable array in fixed-size chunks that hands out dense indexes. Chunks never move once
// allocated, so an element keeps its slot for life; only the chunk table is ever replaced.
template <class T>
class CAllocator {
public:
    static constexpr uint64_t kInvalidIndex = static_cast<uint64_t>(-1);

    explicit CAllocator(uint64_t chunkSize = 512, uint64_t initialElements = 0) : m_chunkSize(chunkSize) {
        if (initialElements > 0)
            Resize(initialElements);
    }
    ~CAllocator() { Clear(); }
    CAllocator(const CAllocator&) = delete;
    CAllocator& operator=(const CAllocator&) = delete;

    // Stores value in a new slot and returns its index, or kInvalidIndex when growing fails.
    // The count that makes the slot visible is published only after the value is in place.
    uint64_t Push(const T& value) {
        boost::lock_guard<boost::mutex> push(m_pushMutex);
        const uint64_t index = m_count;
        if (index == m_chunkCount * m_chunkSize && !Resize(m_chunkSize))
            return kInvalidIndex;
        // Readers never look at index >= m_count, and this slot's chunk stays where it is.
        m_chunks[index / m_chunkSize][index % m_chunkSize] = value;
        boost::unique_lock<SharedMutex> publish(m_readerLock);
        m_count = index + 1;
        return index;
    }

    // Copies element i into out; false (out untouched) when i is at or above the count.
    bool Get(uint64_t index, T& out) const {
        boost::shared_lock<SharedMutex> read(m_readerLock);
        if (index >= m_count)
            return false;
        out = m_chunks[index / m_chunkSize][index % m_chunkSize];
        return true;
    }

    // Replaces element i (for example with null when its record is destroyed); false past the count.
    bool Set(uint64_t index, const T& value) {
        boost::unique_lock<SharedMutex> write(m_readerLock);
        if (index >= m_count)
            return false;
        m_chunks[index / m_chunkSize][index % m_chunkSize] = value;
        return true;
    }

    // Frees every chunk and the table; the next Push returns 0.
    void Clear() {
        boost::lock_guard<boost::mutex> push(m_pushMutex);
        boost::lock_guard<boost::mutex> resize(m_resizeMutex);
        boost::unique_lock<SharedMutex> write(m_readerLock);
        for (uint64_t i = 0; i < m_chunkCount; ++i)
            delete[] m_chunks[i];
        delete[] m_chunks;
        m_chunks = nullptr;
        m_count = 0;
        m_chunkCount = 0;
        m_capacity = 0;
    }

    uint64_t Count() const { return CurrentCount(); }
    uint64_t ChunkCount() const {
        boost::shared_lock<SharedMutex> read(m_readerLock);
        return m_chunkCount;
    }
    uint64_t Capacity() const {
        boost::shared_lock<SharedMutex> read(m_readerLock);
        return m_capacity;
    }

private:
    // Only the constructor and Push grow the array (a direct call would race Push).
    // Makes room for extra elements beyond the current count; false when allocation fails
    // (the container is then as it was).
    bool Resize(uint64_t extra) {
        boost::lock_guard<boost::mutex> resize(m_resizeMutex);
        const uint64_t held = m_chunkCount * m_chunkSize;
        const uint64_t wanted = CurrentCount() + extra;
        if (wanted <= held)
            return true;
        const uint64_t newChunkCount = m_chunkCount + (wanted - held + m_chunkSize - 1) / m_chunkSize;

        T** table = m_chunks;
        uint64_t capacity = m_capacity;
        if (newChunkCount > m_capacity) {
            capacity = 1;
            while (capacity < newChunkCount)
                capacity *= 2;
            table = new (std::nothrow) T*[capacity];
            if (!table)
                return false;
            for (uint64_t i = 0; i < m_chunkCount; ++i)
                table[i] = m_chunks[i];
        }
        uint64_t made = m_chunkCount;
        try {
            // Slots past m_chunkCount are read by nobody, also in the live table.
            for (; made < newChunkCount; ++made)
                table[made] = new T[m_chunkSize]();
        } catch (const std::bad_alloc&) {
            for (uint64_t i = m_chunkCount; i < made; ++i)
                delete[] table[i];
            if (table != m_chunks)
                delete[] table;
            return false;
        }
        T** old = nullptr;
        {
            boost::unique_lock<SharedMutex> swap(m_readerLock);
            if (table != m_chunks) {
                old = m_chunks;
                m_chunks = table;
                m_capacity = capacity;
            }
            m_chunkCount = newChunkCount;
        }
        delete[] old;
        return true;
    }

    uint64_t CurrentCount() const {
        boost::shared_lock<SharedMutex> read(m_readerLock);
        return m_count;
    }

    T** m_chunks = nullptr;
    uint64_t m_count = 0;
    uint64_t m_chunkCount = 0;
    uint64_t m_capacity = 0;
    const uint64_t m_chunkSize;
    boost::mutex m_pushMutex;
    boost::mutex m_resizeMutex;
    mutable SharedMutex m_readerLock;
};

// A hash map behind a reader-writer lock. Writers that need more than SetValue (insert only when
// absent, erase) hold m_lock exclusively for their whole change; readers hold it shared.
template <class K, class V>
class CThreadSafeLockingMap {
public:
    static constexpr std::size_t kInitialEntries = 512000;

    // Boost's map allocates its buckets on the first insert: 4 MiB for the default, meant for the
    // process-wide maps; a map per record starts small and grows with its entries.
    explicit CThreadSafeLockingMap(std::size_t initialEntries = kInitialEntries) : m_map(initialEntries) {}

    bool GetValue(const K& key, V& out) const {
        boost::shared_lock<SharedMutex> read(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        out = it->second;
        return true;
    }

    void SetValue(const K& key, const V& value) {
        boost::unique_lock<SharedMutex> write(m_lock);
        m_map[key] = value;
    }

    // Inserts the key with the value unless it is present; true when it inserted.
    bool InsertIfAbsent(const K& key, const V& value) {
        boost::unique_lock<SharedMutex> write(m_lock);
        return m_map.emplace(key, value).second;
    }

    void Erase(const K& key) {
        boost::unique_lock<SharedMutex> write(m_lock);
        m_map.erase(key);
    }

    void ClearMap() {
        boost::unique_lock<SharedMutex> write(m_lock);
        m_map.clear();
    }

    std::size_t Size() const {
        boost::shared_lock<SharedMutex> read(m_lock);
        return m_map.size();
    }

    boost::unordered_map<K, V> m_map;
    mutable SharedMutex m_lock;
};

// Symbol-to-record map behind a reader-writer lock; it does not own the records.
template <class T, class K, class Map>
class CHashContainer {
public:
    T* Find(const K& key) const {
        boost::shared_lock<SharedMutex> read(m_lock);
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : it->second;
    }

    // Inserts the key or replaces its record.
    void Insert(const K& key, T* record) {
        boost::unique_lock<SharedMutex> write(m_lock);
        m_map[key] = record;
    }

    void Clear() {
        boost::unique_lock<SharedMutex> write(m_lock);
        m_map.clear();
    }

    std::size_t Size() const {
        boost::shared_lock<SharedMutex> read(m_lock);
        return m_map.size();
    }

    Map m_map;
    mutable SharedMutex m_lock;
};
