#include "service/update/AutoUpdater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/chrono.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <openssl/evp.h>

#include "common/Logging.h"
#include "service/base/ContextInfo.h"
#include "service/base/Version.h"
#include "service/update/ConfigInfo.h"
#include "service/update/ReleaseKey.h"
#include "service/update/WholeFile.h"

namespace {

// Serialises verification, writing and mode change of a downloaded executable, so that the
// updater thread and a client-requested download never write the file at the same time.
std::mutex& installMutex() {
    // Never destroyed, so a thread still running during process exit can lock it.
    static std::mutex* m = new std::mutex;
    return *m;
}

// A download is written to this name and six more characters, then renamed over the executable.
const char* const kTemporaryPrefix = "TqrLocalSvc.download.";

boost::filesystem::path serviceDirectory() {
    const UpdaterOptions& opts = AutoUpdater::options();
    return boost::filesystem::path(opts.directory ? *opts.directory : g_context.directory());
}

struct Settings {
    std::string server;
    std::string path;
    std::string proxyIp;
    int proxyPort = 0;
    bool useProxy = false;
};

enum class PathKind { Check, Download };

Settings loadSettings(PathKind kind) {
    return ConfigInfo::withInstance([kind](ConfigInfo& config) {
        config.load();
        Settings s;
        s.server = config.UPDATE_SERVER_IP;
        s.path = kind == PathKind::Check ? config.CHECK_VERSION_PATH : config.DOWNLOAD_VERSION_PATH;
        s.proxyIp = config.PROXY_IP;
        s.proxyPort = config.PROXY_PORT;
        s.useProxy = config.USE_PROXY;
        return s;
    });
}

// Blocks the calling thread until the exchange is over. After a positive check, the download's
// exchange runs nested inside the check's, each with an io context of its own.
void exchange(const Settings& s, const std::string& path, client::Callback callback, const ClientLimits& limits) {
    // Its own io context, run on this thread; no lock is held while it waits.
    boost::asio::io_context io;
    client c(io, s.server, path, s.proxyIp, s.proxyPort, callback, "TqrLocalSvc", limits);
    io.run();
}

// The download a client asked for, waiting for the updater's thread, with the settings loaded
// when it asked: at most one.
struct RequestedDownload {
    boost::mutex mutex;
    boost::condition_variable wake;
    boost::optional<Settings> waiting;
};

RequestedDownload& requested() {
    static RequestedDownload* r = new RequestedDownload;
    return *r;
}

void runRequested(const Settings& s) {
    // What a download throws is logged here: the updater's thread goes on with its schedule.
    try {
        exchange(s, s.path, &downloadVersionResponse, AutoUpdater::options().downloadLimits);
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const std::exception& e) {
        LOG_ERROR << "Updater exception: " << e.what();
    } catch (...) {
        LOG_ERROR << "Updater unknown exception";
    }
}

void exitProcess(int status) {
    // _exit does not flush the standard streams, so pending output is written out first.
    std::cout.flush();
    std::fflush(stdout);
    // No static destructors while other threads still run.
    ::_exit(status);
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The numbers of a version text without their leading zeros; false when the text is not numbers
// joined by single dots.
bool versionNumbers(const std::string& text, std::vector<std::string>& numbers) {
    numbers.clear();
    std::string number;
    bool digits = false;
    // Runs one step past the end so that the last number is closed in the same way as one before a
    // dot. "1.02.0" gives 1, 2 and 0; an empty text, "1..2" and "1." fail for lack of digits.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (!digits) return false;
            numbers.push_back(number.empty() ? "0" : number);
            number.clear();
            digits = false;
        } else if (text[i] >= '0' && text[i] <= '9') {
            digits = true;
            // Zeros are dropped until another digit appears: "007" becomes "7", while "00" stays
            // empty and is stored as "0" above. Numbers are kept as text, so a long one cannot
            // overflow.
            if (!number.empty() || text[i] != '0') number += text[i];
        } else {
            return false;
        }
    }
    return true;
}

// The version text of a release's version field: ASCII up to the first NUL, the rest NUL bytes;
// empty when the field is not of that form.
std::string versionField(const char* field) {
    // The length is bounded by the field, so a version that fills it without a NUL is accepted.
    const std::size_t length = ::strnlen(field, kVersionFieldSize);
    for (std::size_t i = length; i < kVersionFieldSize; ++i)
        if (field[i] != '\0') return std::string();
    return std::string(field, length);
}

// Empty when the body is a correctly signed release of a version above this service's, else why
// it is not.
std::string verifyRelease(const std::vector<char>& body, const std::vector<unsigned char>& key) {
    // An Ed25519 public key is 32 bytes. parsePublicKey returns an empty key for malformed text,
    // which ends here.
    if (key.size() != 32) return "no release key was built in, every update is refused";
    const auto endsWith = [&body](const char* marker) {
        // The size is tested first, or a short body would make the pointer fall before its start.
        return body.size() >= kReleaseMarkerSize &&
               std::memcmp(body.data() + body.size() - kReleaseMarkerSize, marker, kReleaseMarkerSize) == 0;
    };
    if (endsWith(kOldReleaseMarker)) return "a release of the old form, whose signature does not cover its version";
    // At least one byte of executable must precede the trailer. This also keeps the unsigned
    // subtractions here and in install from wrapping.
    if (body.size() <= kVersionFieldSize + kSignatureSize + kReleaseMarkerSize)
        return "body too short for a signed release";
    if (!endsWith(kReleaseMarker)) return "body does not end with the release marker";
    // The body is executable, version field, signature, marker. The signature covers the first
    // two, so neither can be exchanged alone.
    const std::size_t signedSize = body.size() - kSignatureSize - kReleaseMarkerSize;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so no digest is named, and the data is verified in one call
    // rather than in pieces.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return "signature check could not be set up";
    const auto* data = reinterpret_cast<const unsigned char*>(body.data());
    // Only 1 means a match; 0 and negative results are both refused. The version field is read
    // after this point, once it is known to be signed.
    if (EVP_DigestVerify(ctx.get(), data + signedSize, kSignatureSize, data, signedSize) != 1) return "bad signature";
    const std::string version = versionField(body.data() + signedSize - kVersionFieldSize);
    std::vector<std::string> numbers;
    if (!versionNumbers(version, numbers)) return "the version field holds no version number";
    // A correctly signed release of the same or an older version is refused as well, so an update
    // cannot go backwards.
    if (!versionAbove(version, kServiceVersion))
        return "version " + version + " is not above this service's " + kServiceVersion;
    return std::string();
}

void install(const std::vector<char>& body) {
    UpdaterOptions& opts = AutoUpdater::options();
    std::lock_guard<std::mutex> lock(installMutex());

    const std::string refused = verifyRelease(body, opts.publicKey);
    if (!refused.empty()) {
        LOG_ERROR << "downloadVersionResponse: download discarded, " << refused;
        return;
    }
    const std::size_t executableSize = body.size() - kVersionFieldSize - kSignatureSize - kReleaseMarkerSize;

    const boost::filesystem::path directory = serviceDirectory();
    const boost::filesystem::path target = directory / "TqrLocalSvc";
    LOG_INFO << "save as:" << target.string();

    // The running executable cannot be written in place, and a short write must not replace it:
    // a complete temporary file in the same directory is renamed over it.
    WholeFile file;
    if (const int error = file.create(directory.string(), kTemporaryPrefix, 0600)) {
        LOG_ERROR << "downloadVersionResponse error:cannot create " << file.path() << ": " << std::strerror(error);
        return;
    }
    if (const int error = file.write(body.data(), executableSize)) {
        LOG_ERROR << "downloadVersionResponse error:cannot write " << file.path() << ": " << std::strerror(error);
        return;
    }
    if (opts.changeMode(file.path().c_str(), 0700) != 0) {
        // Taken before the log entry, which may change errno.
        const int error = errno;
        LOG_ERROR << chmodErrorText(error);
        return;
    }
    if (const int error = file.replace(target.string())) {
        LOG_ERROR << "downloadVersionResponse error:cannot rename " << file.path() << " to " << target.string() << ": "
                  << std::strerror(error);
        return;
    }
    LOG_INFO << "chmod +x successful, exit from service";
    // Clients are still served meanwhile: no settings save is cut by the exit (it would leave a
    // temporary file behind).
    std::lock_guard<std::mutex> settingsLock(ConfigInfo::m_mutex);
    opts.exitAction(1);
}

}  // namespace

UpdaterOptions::UpdaterOptions()
    : exitAction(&exitProcess),
      changeMode([](const char* path, mode_t mode) { return ::chmod(path, mode); }),
      publicKey(parsePublicKey(releasePublicKeyHex())) {
    // A check's answer is one byte: a minute in all covers a slow connect and a slow answer.
    checkLimits.maxContentLength = 64;
    // A download holds the updater's thread, and the end of the service waits for it: ten minutes
    // in all bring the largest release at about 450 KB/s, today's (a few MB) at a few KB/s.
    downloadLimits.maxContentLength = 256LL * 1024 * 1024;
    downloadLimits.body = std::chrono::minutes(10);
    downloadLimits.total = std::chrono::minutes(10);
}

// Hands out the shared object itself, so a change made through the reference applies to later
// checks and installs. Like the mutex, it is never destroyed.
UpdaterOptions& AutoUpdater::options() {
    static UpdaterOptions* o = new UpdaterOptions;
    return *o;
}

std::vector<unsigned char> parsePublicKey(const std::string& hex) {
    std::vector<unsigned char> key;
    // A wrong length or a character that is not hexadecimal gives an empty key, never a partial
    // one.
    if (hex.size() != 64) return key;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::vector<unsigned char>();
        // Two digits make one byte: "1f" gives 1 x 16 + 15 = 31.
        key.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return key;
}

// Strictly above: equal versions and texts that are not versions give false. Missing numbers count
// as 0, so "1.2" and "1.2.0" are equal, and "1.10" is above "1.9" because 10 has more digits.
bool versionAbove(const std::string& a, const std::string& b) {
    std::vector<std::string> x, y;
    if (!versionNumbers(a, x) || !versionNumbers(b, y)) return false;
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // The literal makes the conditional yield a temporary string, which the const reference
        // keeps alive for this pass of the loop.
        const std::string& p = i < x.size() ? x[i] : "0";
        const std::string& q = i < y.size() ? y[i] : "0";
        // Without leading zeros, a longer number is the larger one.
        if (p.size() != q.size()) return p.size() > q.size();
        if (p != q) return p > q;
    }
    return false;
}

std::string chmodErrorText(int error) {
    switch (error) {
        case EPERM:
            return "chmod error: The effective user ID does not match the owner of the file and the process does not have appropriate privileges.";
        case ENOENT:
            return "chmod error: A component of path does not name an existing file or path is an empty string.";
        case EACCES:
            return "chmod error: Search permission is denied on a component of the path prefix.";
        case ENOTDIR:
            return "chmod error: A component of the path prefix is not a directory.";
        case EROFS:
            return "chmod error: The named file resides on a read-only file system.";
        case ELOOP:
            return "chmod error: A loop exists in symbolic links encountered during resolution of the path argument.";
        case ENAMETOOLONG:
            return "chmod error: The length of the path argument exceeds {PATH_MAX} or a pathname component is longer than {NAME_MAX}.";
        default:
            return "chmod error: unknown";
    }
}

void AutoUpdater::checkForNewVersion() {
    const Settings s = loadSettings(PathKind::Check);
    // The version is appended to the path with no separator, so the configured path must already
    // end with whichever one the server expects.
    exchange(s, s.path + kServiceVersion, &checkVersionResponse, options().checkLimits);
}

// The leading colons select the free function; without them this method would call itself.
void AutoUpdater::updateVersion() { ::updateVersion(); }

void AutoUpdater::requestDownload() {
    LOG_INFO << "a new version detected";
    const Settings s = loadSettings(PathKind::Download);
    // A proxy that is no address fails the request here, on the caller's thread, as it always did.
    if (s.useProxy) proxyEndpoint(s.proxyIp, s.proxyPort);
    RequestedDownload& r = requested();
    bool joined = false;
    {
        boost::lock_guard<boost::mutex> lock(r.mutex);
        joined = r.waiting.has_value();
        r.waiting = s;
    }
    r.wake.notify_one();
    if (joined) LOG_INFO << "download request joins the one waiting for the updater";
}

void AutoUpdater::runRequestedDownloads(std::chrono::milliseconds pause) {
    RequestedDownload& r = requested();
    const auto until = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(pause.count());
    for (;;) {
        Settings next;
        {
            boost::unique_lock<boost::mutex> lock(r.mutex);
            // An interruption point, like the sleep it stands for.
            if (!r.wake.wait_until(lock, until, [&r] { return r.waiting.has_value(); })) return;
            next = *r.waiting;
            r.waiting.reset();
        }
        runRequested(next);
    }
}

void AutoUpdater::removeUnfinishedDownloads() {
    const std::string prefix = kTemporaryPrefix;
    const boost::filesystem::path directory = serviceDirectory();
    boost::system::error_code ec;
    // The error-code form does not throw when the directory cannot be opened; ec is then set and
    // the loop is not entered.
    boost::filesystem::directory_iterator it(directory.empty() ? boost::filesystem::path(".") : directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Matches the prefix plus exactly the six characters mkstemp fills in, 27 in all, so the
        // executable and other files are left alone.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        boost::system::error_code statusError;
        // symlink_status does not follow links, so a link with a matching name is skipped, as is a
        // directory.
        if (!boost::filesystem::is_regular_file(it->symlink_status(statusError))) continue;
        // Named as joined to the directory, like "save as:".
        const std::string path = (directory / name).string();
        if (::unlink(path.c_str()) == 0) {
            LOG_INFO << "removed an unfinished download: " << path;
        } else {
            const int error = errno;
            LOG_ERROR << "cannot remove an unfinished download " << path << ": " << std::strerror(error);
        }
    }
}

void updateVersion() {
    LOG_INFO << "a new version detected";
    const Settings s = loadSettings(PathKind::Download);
    exchange(s, s.path, &downloadVersionResponse, AutoUpdater::options().downloadLimits);
}

void checkVersionResponse(const std::vector<char>& body) {
    LOG_INFO << "checkVersion: " << std::string(body.begin(), body.end());
    // Exactly one byte is accepted: "1" followed by a newline does not start a download.
    if (body.size() == 1 && body[0] == '1') updateVersion();
}

void downloadVersionResponse(const std::vector<char>& body) {
    try {
        LOG_INFO << "a newer version was downloaded:" << body.size();
        install(body);
    } catch (const std::exception& e) {
        // Stops standard exceptions, such as a failed allocation in install, from passing into the
        // client that called back.
        LOG_ERROR << "downloadVersionResponse error:" << e.what();
    }
}
