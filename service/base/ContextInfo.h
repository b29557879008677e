#pragma once
#include <string>

namespace Startup {

// The executable's directory: filled once by main, read-only afterwards.
struct ContextInfo {
    // The service's log files below the directory, as a date pattern; the library writes the same.
    static constexpr const char* kLogPattern = "/Logs/TqrLocalSvc%Y-%b-%d.log";

    std::string m_directory;
    const std::string& directory() const { return m_directory; }
    std::string logPattern() const { return m_directory + kLogPattern; }
};

}  // namespace Startup

extern Startup::ContextInfo g_context;
