#pragma once

// The service's one binding of the pricing library; each wrapper throws while its function
// is not bound.
class CMqnCalcDll {
public:
    using PurgeProcessingQueuesFn = void (*)();
    using CleanUpRecordsFn = void (*)();

    void PurgeProcessingQueues();
    void CleanUpRecords();

private:
    PurgeProcessingQueuesFn m_pfPurgeProcessingQueues = nullptr;
    CleanUpRecordsFn m_pfCleanUpRecords = nullptr;
};

extern CMqnCalcDll g_mqnCalcDll;
