#pragma once
#include <string>

namespace Startup {

// The executable's directory: filled once by main, read-only afterwards.
struct ContextInfo {
    std::string m_directory;
    const std::string& directory() const { return m_directory; }
};

}  // namespace Startup

extern Startup::ContextInfo g_context;
