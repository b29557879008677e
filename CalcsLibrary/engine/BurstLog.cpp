/*
 * Limits repeated log lines by time window and keeps a registry of the live limiters. A caller
 * asks Admit before it writes a line, and the counters change under the limiter's own mutex.
 * FlushAll takes the registry's mutex and then each limiter's, so code that holds a limiter's
 * mutex must not take the registry's.
 */
#include "CalcsLibrary/engine/BurstLog.h"

#include <algorithm>
#include <vector>

#include "common/Logging.h"

namespace {

// Every kind, for FlushAll: the load-time globals, and the function-local ones from their first use.
std::vector<BurstLog*>& Kinds() {
    // Built inside the first BurstLog constructor, so it is ready for globals of any file and is
    // destroyed after them.
    static std::vector<BurstLog*> kinds;
    return kinds;
}
std::mutex& KindsMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

BurstLog::BurstLog(const char* what, std::uint64_t fullLines) : m_what(what), m_fullLines(fullLines) {
    std::lock_guard<std::mutex> lock(KindsMutex());
    Kinds().push_back(this);
}

BurstLog::~BurstLog() {
    std::lock_guard<std::mutex> lock(KindsMutex());
    std::vector<BurstLog*>& kinds = Kinds();
    kinds.erase(std::remove(kinds.begin(), kinds.end(), this), kinds.end());
}

bool BurstLog::Admit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!m_inWindow || now - m_windowStart >= kWindow) {
        WriteLeftOut();
        m_inWindow = true;
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written < m_fullLines) {
        ++m_written;
        return true;
    }
    // With 100 full lines, 250 calls in one window write 100 and count 150.
    ++m_leftOut;
    return false;
}

void BurstLog::Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLeftOut();
    m_inWindow = false;
}

void BurstLog::FlushAll() {
    std::lock_guard<std::mutex> lock(KindsMutex());
    for (BurstLog* kind : Kinds())
        kind->Flush();
}

void BurstLog::WriteLeftOut() {
    if (m_leftOut == 0)
        return;
    const std::uint64_t count = m_leftOut;
    m_leftOut = 0;
    LOG_WARNING << count << " more lines of \"" << m_what << "\" not written";
}
