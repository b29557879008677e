#pragma once
// The one log of both deliverables: every entry goes to standard output whole,
// tagged entries as "\n[level]" directly followed by their text.
#include <functional>
#include <sstream>
#include <string>

namespace Logging {

enum class Level { Info, Warning, Error, Fatal };

const char* tag(Level level);

// Writes "\n[level]" + text as one entry.
void write(Level level, const std::string& text);
// Writes text as it is (the few untagged lines).
void writeUntagged(const std::string& text);

// Replaces standard output as the destination of every entry; an empty sink restores it.
// Entries reach the sink whole, tag included, one call each.
using Sink = std::function<void(const std::string&)>;
void setSink(Sink sink);

class Log {
public:
    // Kept for the start-up sequence; all output goes to standard output.
    static void init(const std::string& pattern);
};

// Collects one entry with stream syntax and writes it when it goes out of scope.
class Entry {
public:
    explicit Entry(Level level) : m_level(level) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { write(m_level, m_text.str()); }
    template <class T>
    Entry& operator<<(const T& value) {
        m_text << value;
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
