/*
 * Wraps a POSIX read-write lock under the method names that standard and Boost lock guards call.
 * An error code from taking the lock becomes std::system_error, save a try's EBUSY, while the
 * unlocks and the destructor drop their results, so a guard's destructor meets no exception from
 * here.
 */
#include "CalcsLibrary/base/SharedMutex.h"

#include <cerrno>
#include <system_error>

namespace {

void Check(int result, const char* what) {
    if (result != 0)
        throw std::system_error(result, std::system_category(), what);
}

}  // namespace

SharedMutex::SharedMutex() {
    pthread_rwlockattr_t attributes;
    Check(pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
#if defined(__GLIBC__)
    // glibc lets readers pass a waiting writer unless told otherwise.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
    // The result is held back so that the attributes are destroyed also when Check throws.
    const int result = pthread_rwlock_init(&m_lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    Check(result, "pthread_rwlock_init");
}

SharedMutex::~SharedMutex() { pthread_rwlock_destroy(&m_lock); }

void SharedMutex::lock() { Check(pthread_rwlock_wrlock(&m_lock), "pthread_rwlock_wrlock"); }

bool SharedMutex::try_lock() {
    const int result = pthread_rwlock_trywrlock(&m_lock);
    // EBUSY only says that someone holds the lock; other errors still throw.
    if (result == EBUSY)
        return false;
    Check(result, "pthread_rwlock_trywrlock");
    return true;
}

void SharedMutex::unlock() { pthread_rwlock_unlock(&m_lock); }

void SharedMutex::lock_shared() { Check(pthread_rwlock_rdlock(&m_lock), "pthread_rwlock_rdlock"); }

bool SharedMutex::try_lock_shared() {
    const int result = pthread_rwlock_tryrdlock(&m_lock);
    if (result == EBUSY)
        return false;
    Check(result, "pthread_rwlock_tryrdlock");
    return true;
}

void SharedMutex::unlock_shared() { pthread_rwlock_unlock(&m_lock); }
