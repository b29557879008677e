#pragma once
// Test aid: waits for what another thread or process does by looking again and again, with a
// short pause between looks. The limit only ends a failing wait; a passing one returns at once.
#include <chrono>
#include <functional>
#include <thread>

namespace testaid {

// Looks at the condition until it holds or the limit has passed; the result is the condition's
// value at the last look, which comes after the limit.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(pause);
    }
    return condition();
}

}  // namespace testaid
