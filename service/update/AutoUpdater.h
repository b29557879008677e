#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "service/update/client.h"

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
    // Downloads and installs without asking, on this thread.
    static void updateVersion();
    // A client's download: logs and loads the settings on this thread, then hands the download to
    // the updater's thread and returns at once. A download still waiting there takes the newer
    // settings instead: at most one waits.
    static void requestDownload();
    // The updater thread's pause before and between checks: runs the downloads that clients ask for
    // meanwhile, and returns once `pause` has passed and no download runs. An interruption point.
    static void runRequestedDownloads(std::chrono::milliseconds pause);
    // Removes the temporary files of downloads that a process ended before their rename.
    static void removeUnfinishedDownloads();

    static UpdaterOptions& options();
};

// A release body: the executable; its version as 32 bytes of ASCII text padded with NUL bytes;
// the 64-byte Ed25519 signature over the executable followed by those 32 bytes; this marker.
// The signature binds the version, so an older signed release cannot be passed off as new.
inline constexpr const char* kReleaseMarker = "TQRSIGv2";
// Bodies whose signature covers the executable alone; refused.
inline constexpr const char* kOldReleaseMarker = "TQRSIGv1";
inline constexpr std::size_t kReleaseMarkerSize = 8;
inline constexpr std::size_t kVersionFieldSize = 32;
inline constexpr std::size_t kSignatureSize = 64;

void updateVersion();
void checkVersionResponse(const std::vector<char>& body);
void downloadVersionResponse(const std::vector<char>& body);

// The text logged for a failed mode change with this error number.
std::string chmodErrorText(int error);
// The build-time key from 64 hex digits; empty when there is none or it is malformed.
std::vector<unsigned char> parsePublicKey(const std::string& hex);
// True when version text a is above b, compared number by number ("4.4.2.10" is above
// "4.4.2.9", missing numbers count as 0); false when either is not numbers joined by dots.
bool versionAbove(const std::string& a, const std::string& b);
