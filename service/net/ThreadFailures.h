#pragma once
// What the top of a thread of the network spine (the session's worker, sender and result poller,
// the server's updater) does with a failure that escapes its work: one log line, chosen by the
// failure's kind, then the thread's own ending.
#include <boost/thread/exceptions.hpp>

// The thread's lines, a kind a line. A failure is written at the first kind, in this order, that
// it is and that has a line; a kind without one (null) passes it on down. The lines marked
// "+ what" are followed by the failure's own text.
struct FailureLines {
    const char* interrupted;    // boost::thread_interrupted, a warning
    const char* threadError;    // boost::thread_exception, + what
    const char* systemError;    // boost::system::system_error, + what
    const char* boostError;     // boost::exception
    const char* standardError;  // std::exception, + what
    const char* unknown;        // anything else
};

// The interruption's warning line.
void logInterruption(const FailureLines& lines) noexcept;
// Inside a catch handler of any other failure: its error line.
void logCurrentFailure(const FailureLines& lines) noexcept;

// Runs `body`; a failure that escapes it is written, then `failed(interrupted)` runs.
template <class Body, class Failed>
void runLoggingFailures(const FailureLines& lines, Body&& body, Failed&& failed) {
    try {
        body();
    } catch (const boost::thread_interrupted&) {
        logInterruption(lines);
        failed(true);
    } catch (...) {
        logCurrentFailure(lines);
        failed(false);
    }
}
