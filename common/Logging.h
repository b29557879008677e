#pragma once
// The one log of both deliverables: every entry goes to standard output whole,
// tagged entries as "\n[level]" directly followed by their text.
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace Logging {

enum class Level { Info, Warning, Error, Fatal };

const char* tag(Level level);

// The log never throws: a caller may log inside a catch handler, a destructor or a callback
// that must not fail. An entry that cannot be written (no memory, a sink that throws) is lost:
// it is counted, and a fixed line says so on standard error.
//
// Writes "\n[level]" + text as one entry.
void write(Level level, const std::string& text) noexcept;
// Writes text as it is (the few untagged lines).
void writeUntagged(const std::string& text) noexcept;
// Entries lost since the process started.
std::uint64_t lostEntries() noexcept;

// Replaces standard output as the destination of every entry; an empty sink restores it.
// Entries reach the sink whole, tag included, one call each.
using Sink = std::function<void(const std::string&)>;
void setSink(Sink sink);

class Log {
public:
    // Kept for the start-up sequence; all output goes to standard output.
    static void init(const std::string& pattern);
};

// Collects one entry with stream syntax and writes it when it goes out of scope. Neither the
// collecting nor the write throws; after a value that could not be collected the entry takes
// nothing more.
class Entry {
public:
    explicit Entry(Level level) : m_level(level) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
    template <class T>
    Entry& operator<<(const T& value) noexcept {
        // A value that fails to stream ends the text there: a bad stream takes nothing more.
        try {
            m_text << value;
        } catch (...) {
            m_text.setstate(std::ios::badbit);
        }
        return *this;
    }

private:
    Level m_level;
    std::ostringstream m_text;
};

}  // namespace Logging

#define LOG_INFO ::Logging::Entry(::Logging::Level::Info)
#define LOG_WARNING ::Logging::Entry(::Logging::Level::Warning)
#define LOG_ERROR ::Logging::Entry(::Logging::Level::Error)
#define LOG_FATAL ::Logging::Entry(::Logging::Level::Fatal)
