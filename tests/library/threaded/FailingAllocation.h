#pragma once
// Test aid: the next allocations of the calling thread fail, as they would with no memory left.
// The process's operator new and delete are replaced (FailingAllocation.cpp) by ones that allocate
// as usual unless a scope below asks for failures.
namespace testaid {

// While this lives, the next `count` allocations with operator new on this thread throw
// std::bad_alloc (the non-throwing forms return null); the ones after them succeed.
class FailingAllocations {
public:
    explicit FailingAllocations(int count);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    // The failures asked for that have not happened yet.
    static int pending();
};

}  // namespace testaid
