#include "common/Logging.h"

#include <atomic>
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

std::atomic<std::uint64_t> s_lostEntries{0};

// Allocates nothing: it runs where memory may have run out.
void lose() noexcept {
    s_lostEntries.fetch_add(1, std::memory_order_relaxed);
    std::fputs("\n[error]a log entry was lost\n", stderr);
}

// Calls write, and counts the entry lost when it throws.
template <class Write>
void guarded(Write write) noexcept {
    try {
        write();
    } catch (...) {
        lose();
    }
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

void write(Level level, const std::string& text) noexcept {
    guarded([&] {
        std::string entry(tag(level));
        entry += text;
        emit(entry);
    });
}

void writeUntagged(const std::string& text) noexcept {
    guarded([&] { emit(text); });
}

std::uint64_t lostEntries() noexcept { return s_lostEntries.load(std::memory_order_relaxed); }

// What was collected, also when collecting stopped part of the way.
Entry::~Entry() {
    guarded([&] { write(m_level, m_text.str()); });
}

void setSink(Sink s) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink() = std::move(s);
}

void Log::init(const std::string&) {}

}  // namespace Logging
