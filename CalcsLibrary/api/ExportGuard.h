#pragma once
// Nothing escapes an exported function: the caller is another binary that cannot be trusted to
// catch our exceptions. A std::exception is logged under "\n[error]" with its text, anything
// else under "\n[fatal]", and the export returns its error value.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "common/Logging.h"

namespace mqn {

// Logging may itself fail (no memory); the export must return all the same.
inline void LogExportFailure(Logging::Level level, const char* text) noexcept {
    try {
        Logging::write(level, text);
    } catch (...) {
    }
}

inline void LogUnknownExportFailure(const char* exportName) noexcept {
    try {
        Logging::write(Logging::Level::Fatal, std::string("fatal exception: ") + exportName);
    } catch (...) {
    }
}

// Runs body; on any exception logs it and returns errorValue.
template <class R, class Body>
R GuardExport(const char* exportName, R errorValue, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        LogExportFailure(Logging::Level::Error, e.what());
    } catch (...) {
        LogUnknownExportFailure(exportName);
    }
    return errorValue;
}

// The same for an export without a result.
template <class Body>
void GuardExport(const char* exportName, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        LogExportFailure(Logging::Level::Error, e.what());
    } catch (...) {
        LogUnknownExportFailure(exportName);
    }
}

}  // namespace mqn

// Each export's definition must have exactly the type the service binds it as.
#define MQN_CHECK_EXPORT_TYPE(name) \
    static_assert(std::is_same<decltype(&name), name##Fn>::value, #name " differs from its type in mqnExports.h")
