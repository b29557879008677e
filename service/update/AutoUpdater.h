#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "update/client.h"

// Hooks and limits of the updater. The defaults are the service's; tests replace them
// before any update runs.
struct UpdaterOptions {
    UpdaterOptions();
    // Where "TqrLocalSvc" is replaced; none: the executable's directory.
    boost::optional<std::string> directory;
    // Ends the process after a successful replacement; the default flushes and _exit()s.
    std::function<void(int)> exitAction;
    std::function<int(const char*, mode_t)> changeMode;  // chmod
    // The 32-byte Ed25519 key that signs releases; empty refuses every update.
    std::vector<unsigned char> publicKey;
    ClientLimits checkLimits;
    ClientLimits downloadLimits;
};

class AutoUpdater {
public:
    // Asks the update server whether a newer version exists and installs it at once.
    static void checkForNewVersion();
    // Downloads and installs without asking.
    static void updateVersion();

    static UpdaterOptions& options();
};

// A release body: the executable, its 64-byte Ed25519 signature over the executable,
// then this marker.
inline constexpr const char* kReleaseMarker = "TQRSIGv1";
inline constexpr std::size_t kReleaseMarkerSize = 8;
inline constexpr std::size_t kSignatureSize = 64;

void updateVersion();
void checkVersionResponse(const std::vector<char>& body);
void downloadVersionResponse(const std::vector<char>& body);

// The text logged for a failed mode change with this error number.
std::string chmodErrorText(int error);
// The build-time key from 64 hex digits; empty when there is none or it is malformed.
std::vector<unsigned char> parsePublicKey(const std::string& hex);
