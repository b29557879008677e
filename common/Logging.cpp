#include "common/Logging.h"

#include <cstdio>
#include <mutex>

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

}  // namespace Logging
