#pragma once
// The one settings object of the service, replaced under its lock for a test.
#include <mutex>
#include <string>

#include "service/update/ConfigInfo.h"

namespace testaid {

// A new settings object that reads the file of `directory` (as it is now) in place of the old.
inline void useSettingsOf(const std::string& directory) {
    std::lock_guard<std::mutex> lock(ConfigInfo::m_mutex);
    ConfigInfo::m_instance.reset(new ConfigInfo(directory));
}

// No settings object: the next use creates the default one, which reads the executable's
// directory.
inline void dropSettings() {
    std::lock_guard<std::mutex> lock(ConfigInfo::m_mutex);
    ConfigInfo::m_instance.reset();
}

}  // namespace testaid
