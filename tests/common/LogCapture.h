#pragma once
// Test aid: records every log entry written while it lives, in place of standard output.
#include <mutex>
#include <string>
#include <vector>

#include "common/Logging.h"

namespace Logging {

class Capture {
public:
    Capture() {
        setSink([this](const std::string& entry) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back(entry);
        });
    }
    ~Capture() { setSink(Sink()); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Every entry concatenated, as standard output would have shown it.
    std::string text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& e : m_entries) all += e;
        return all;
    }
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

}  // namespace Logging
