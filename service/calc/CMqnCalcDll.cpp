#include "calc/CMqnCalcDll.h"

#include <stdexcept>

void CMqnCalcDll::PurgeProcessingQueues() {
    if (!m_pfPurgeProcessingQueues) throw std::runtime_error("m_pfPurgeProcessingQueues is null");
    m_pfPurgeProcessingQueues();
}

void CMqnCalcDll::CleanUpRecords() {
    if (!m_pfCleanUpRecords) throw std::runtime_error("m_pfCleanUpRecords is null");
    m_pfCleanUpRecords();
}
