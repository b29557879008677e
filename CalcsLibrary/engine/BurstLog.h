#pragma once
// Diagnostics that a caller can cause at every registration (a tree of 800,000 options would
// otherwise write as many lines): the first lines of a burst are written whole, the rest only
// counted. A kind writes at most its full lines in each window of 10 s; the number it left out is
// written before its first line of a later window, and at clean-up (FlushAll).
#include <chrono>
#include <cstdint>
#include <mutex>

class BurstLog {
public:
    static constexpr std::chrono::seconds kWindow{10};

    // `what` names the kind in the line that counts what was left out.
    BurstLog(const char* what, std::uint64_t fullLines);
    ~BurstLog();
    BurstLog(const BurstLog&) = delete;
    BurstLog& operator=(const BurstLog&) = delete;

    // Whether this occurrence's line is written; a count left out by a past window is written
    // first. Its mutex is a leaf: taken with any library lock held, nothing taken under it but
    // the log's own.
    bool Admit();
    // Writes the count left out so far, if any, and starts afresh (clean-up).
    void Flush();
    // Every kind's Flush.
    static void FlushAll();

private:
    void WriteLeftOut();  // m_mutex held

    const char* const m_what;
    const std::uint64_t m_fullLines;
    std::mutex m_mutex;
    bool m_inWindow = false;
    std::chrono::steady_clock::time_point m_windowStart;
    std::uint64_t m_written = 0;
    std::uint64_t m_leftOut = 0;
};
