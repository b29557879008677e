// The process's replaceable allocation functions, on malloc and free, with the failures that
// testaid::FailingAllocations asks for. Exported, so that every library of the process (and the
// sanitizers' runtimes) pairs these news with these deletes. The aligned forms stay the runtime's.
#include "tests/library/threaded/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int t_failures = 0;

// Null when this allocation is to fail.
void* allocate(std::size_t size) noexcept {
    if (t_failures > 0) {
        --t_failures;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace testaid {

FailingAllocations::FailingAllocations(int count) { t_failures = count; }
FailingAllocations::~FailingAllocations() { t_failures = 0; }
int FailingAllocations::pending() { return t_failures; }

}  // namespace testaid

#define TQR_EXPORTED __attribute__((visibility("default")))

TQR_EXPORTED void* operator new(std::size_t size) { return allocateOrThrow(size); }
TQR_EXPORTED void* operator new[](std::size_t size) { return allocateOrThrow(size); }
TQR_EXPORTED void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
TQR_EXPORTED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
TQR_EXPORTED void operator delete(void* p) noexcept { std::free(p); }
TQR_EXPORTED void operator delete[](void* p) noexcept { std::free(p); }
TQR_EXPORTED void operator delete(void* p, std::size_t) noexcept { std::free(p); }
TQR_EXPORTED void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
TQR_EXPORTED void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
TQR_EXPORTED void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
