#pragma once
// The real "libmqnCalcsLib.dylib" of the build, opened with dlopen from the bin folder as the
// service opens it, and its 25 exports bound by name. Shared by the library's scenarios and the
// streaming benchmark.
#include <dlfcn.h>

#include <iterator>
#include <string>
#include <vector>

#include "CalcsLibrary/base/mqnExports.h"

namespace dlltest {

// TQR_BIN_DIR has to be defined by the build as a string; the slash is added here.
inline std::string LibraryPath() { return std::string(TQR_BIN_DIR) + "/libmqnCalcsLib.dylib"; }

// The 25 exports, bound by name.
using Exports = MqnExports;

// The names the service looks up, in the table's order; every one must resolve.
inline const std::vector<std::string>& ExportNames() {
    static const std::vector<std::string> names(std::begin(kMqnExportNames), std::end(kMqnExportNames));
    return names;
}

// Opens the library once per process and binds every export; the library is never closed
// (its processing threads may outlive any scope). Returns the dlerror text on failure.
inline std::string OpenLibrary(Exports& out) {
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        return error ? error : "dlopen failed";
    }
    std::string missing;
    LookUpExports(out, [&](const char* name) {
        void* symbol = dlsym(handle, name);
        if (!symbol) missing += std::string(missing.empty() ? "missing: " : ", ") + name;
        return symbol;
    });
    return missing;
}

}  // namespace dlltest
