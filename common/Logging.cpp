#include "common/Logging.h"

#include <cstdio>

namespace Logging {
namespace {

// Never destroyed: threads and static destructors may still log while the process exits.
std::mutex& sinkMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

Sink& sink() {
    static Sink* s = new Sink;
    return *s;
}

void emit(const std::string& entry) {
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        if (sink()) {
            sink()(entry);
            return;
        }
    }
    // One fwrite under the stream's own lock keeps an entry whole, also against
    // printf output of the other deliverable, which shares this stdout.
    flockfile(stdout);
    fwrite(entry.data(), 1, entry.size(), stdout);
    fflush(stdout);
    funlockfile(stdout);
}

}  // namespace

const char* tag(Level level) {
    switch (level) {
        case Level::Info: return "\n[info]";
        case Level::Warning: return "\n[warning]";
        case Level::Error: return "\n[error]";
        case Level::Fatal: return "\n[fatal]";
    }
    return "\n[error]";
}

void write(Level level, const std::string& text) {
    std::string entry(tag(level));
    entry += text;
    emit(entry);
}

void writeUntagged(const std::string& text) { emit(text); }

void setSink(Sink s) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink() = std::move(s);
}

void Log::init(const std::string&) {}

Capture::Capture() {
    setSink([this](const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    });
}

Capture::~Capture() { setSink(Sink()); }

std::vector<std::string> Capture::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::string Capture::text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const auto& e : m_entries) all += e;
    return all;
}

bool Capture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

void Capture::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

}  // namespace Logging
