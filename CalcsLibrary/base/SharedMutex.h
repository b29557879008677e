#pragma once
// The library's reader-writer lock: readers share it, a writer holds it alone, and a writer that
// waits goes before readers that come after it (so a steady stream of readers never starves the
// control thread's changes). It is not recursive. It is small: every option record, underlying and
// expiry group has one, so its size counts in every record's.
#include <pthread.h>

class SharedMutex {
public:
    SharedMutex();
    ~SharedMutex();
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t m_lock;
};
