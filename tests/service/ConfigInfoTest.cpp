/*
 * Checks how ConfigInfo loads, saves and resets TqrLocalSvc.cfg, and the built-in resources that
 * hold its default server and paths. Most tests put a ConfigInfo on a fresh temporary directory,
 * compare its six members with an expected Members, and read the file or the captured log to see
 * what happened on disk. The two failed-write tests share expectFailedSave, which prepares the old
 * file, lets the caller provoke the failure, and then requires that file to be unchanged. Some
 * tests alter process-wide state such as the umask, the file size limit or the current directory
 * and restore it, so they must not run alongside others in one process.
 */
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/Logging.h"
#include "service/update/ConfigInfo.h"
#include "service/update/ResourceLoader.h"
#include "tests/common/LogCapture.h"
#include "tests/service/SettingsObject.h"

namespace {

const char* const kDefaultCheck = "/CalcsServiceUpdates/mac/check.ashx?product=tqrlocalsvc&version=";
const char* const kDefaultDownload =
    "/CalcsServiceUpdates/mac/download.ashx?product=tqrlocalsvc&filename=/TqrLocalSvc";

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array,
        // not a pointer to a literal.
        char name[] = "/tmp/tqr-config-XXXXXX";
        m_path = ::mkdtemp(name);
    }
    // Removes the directory with its contents, so tests need not delete the files they create.
    ~TempDir() { boost::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Returns the bytes unchanged, without newline translation. A file that cannot be opened gives an
// empty string, so a missing file and an empty one look alike here.
std::string readFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the text is in the file before the caller goes on. An existing file is truncated.
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

// Filled by position in the brace lists below: server, check path, download path, proxy address,
// port, proxy switch. Reordering the fields would silently swap the strings.
struct Members {
    std::string server, check, download, proxyIp;
    int port;
    bool useProxy;
};

Members membersOf(const ConfigInfo& c) {
    return {c.UPDATE_SERVER_IP, c.CHECK_VERSION_PATH, c.DOWNLOAD_VERSION_PATH, c.PROXY_IP, c.PROXY_PORT, c.USE_PROXY};
}

// Compares field by field, so a failure names the setting that differs.
void expectMembers(const Members& expected, const ConfigInfo& c) {
    const Members got = membersOf(c);
    EXPECT_EQ(expected.server, got.server);
    EXPECT_EQ(expected.check, got.check);
    EXPECT_EQ(expected.download, got.download);
    EXPECT_EQ(expected.proxyIp, got.proxyIp);
    EXPECT_EQ(expected.port, got.port);
    EXPECT_EQ(expected.useProxy, got.useProxy);
}

// What a ConfigInfo holds when no file supplies a value. The port is 0 here, not the 9999 of
// resource 105.
const Members kDefaults{"localhost", kDefaultCheck, kDefaultDownload, "", 0, false};

}  // namespace

TEST(ResourceLoaderTest, BuiltInResources) {
    ResourceLoader loader;
    EXPECT_EQ("localhost", loader.GetResource(101));
    EXPECT_EQ(kDefaultCheck, ResourceLoader::GetResource(102));
    EXPECT_EQ(64u, ResourceLoader::GetResource(102).size());
    EXPECT_EQ(kDefaultDownload, ResourceLoader::GetResource(103));
    EXPECT_EQ(80u, ResourceLoader::GetResource(103).size());
    EXPECT_EQ("", ResourceLoader::GetResource(104));
    EXPECT_EQ("9999", ResourceLoader::GetResource(105));
    // Ids just outside the range 101 to 105, and 0, yield a value instead of throwing.
    EXPECT_EQ("", ResourceLoader::GetResource(0));
    EXPECT_EQ("", ResourceLoader::GetResource(106));
}

struct LoadCase {
    const char* name;
    bool fileExists;
    const char* content;
    Members expected;
    bool expectError;
};

// Separates two kinds of failure. An unknown key or unreadable line rejects the file before
// anything is applied; a value that does not convert stops the work part way. With PROXY_PORT=abc
// the server name before it is kept and the proxy address after it is not reached; with
// USE_PROXY=maybe the port 7 before it stays.
TEST(ConfigInfoTest, LoadTable) {
    const LoadCase cases[] = {
        {"no file", false, "", kDefaults, false},
        {"only a port line", true, "[AUTOUPDATE]\nPROXY_PORT=8080",
         {"localhost", kDefaultCheck, kDefaultDownload, "", 8080, false}, false},
        {"all six keys", true,
         "[AUTOUPDATE]\nUPDATE_SERVER_IP=upd.example\nCHECK_VERSION_PATH=/c?v=\nDOWNLOAD_VERSION_PATH=/d\n"
         "USE_PROXY=1\nPROXY_IP=10.0.0.1\nPROXY_PORT=3128",
         {"upd.example", "/c?v=", "/d", "10.0.0.1", 3128, true}, false},
        {"unknown key applies nothing", true,
         "[AUTOUPDATE]\nUPDATE_SERVER_IP=upd.example\nPROXY_PORT=1\nSEVENTH=1\n", kDefaults, true},
        {"unreadable line applies nothing", true, "[AUTOUPDATE]\nUPDATE_SERVER_IP=upd.example\nnonsense\n",
         kDefaults, true},
        {"bad value keeps the keys before it", true,
         "[AUTOUPDATE]\nUPDATE_SERVER_IP=upd.example\nPROXY_PORT=abc\nPROXY_IP=10.0.0.1\n",
         {"upd.example", kDefaultCheck, kDefaultDownload, "", 0, false}, true},
        {"bad bool", true, "[AUTOUPDATE]\nPROXY_PORT=7\nUSE_PROXY=maybe\n",
         {"localhost", kDefaultCheck, kDefaultDownload, "", 7, false}, true},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("TqrLocalSvc.cfg");
        if (c.fileExists) writeFile(path, c.content);
        // The constructor itself loads and logs, so the capture has to exist before the object.
        Logging::Capture cap;
        ConfigInfo config(dir.path());
        expectMembers(c.expected, config);
        EXPECT_TRUE(cap.contains("\n[info]load config from: " + path));
        // Compared as booleans, so an error logged for a good file fails as surely as a missing
        // one for a bad file.
        EXPECT_EQ(c.expectError, cap.contains("\n[error]ConfigInfo::load error:"));
        EXPECT_EQ(c.fileExists, boost::filesystem::exists(path));  // loading creates nothing
    }
}

TEST(ConfigInfoTest, ReloadKeepsValuesTheFileLacks) {
    TempDir dir;
    const std::string path = dir.file("TqrLocalSvc.cfg");
    ConfigInfo config(dir.path());
    config.UPDATE_SERVER_IP = "changed.example";
    // Written after construction, so the constructor found no file and load() is the first to read
    // one. It lays the file's keys over the current members instead of starting from the defaults:
    // the port becomes 42 and the changed server stays.
    writeFile(path, "[AUTOUPDATE]\nPROXY_PORT=42");
    config.load();
    EXPECT_EQ("changed.example", config.UPDATE_SERVER_IP);
    EXPECT_EQ(42, config.PROXY_PORT);
}

TEST(ConfigInfoTest, ResetWritesExactlyTheSevenDefaultLines) {
    TempDir dir;
    const std::string path = dir.file("TqrLocalSvc.cfg");
    writeFile(path, "[AUTOUPDATE]\nUPDATE_SERVER_IP=upd.example\nUSE_PROXY=1\nPROXY_IP=10.0.0.1\nPROXY_PORT=3128");
    ConfigInfo config(dir.path());
    // Makes sure the non-default file was really loaded; otherwise the check after reset() would
    // pass without reset() doing anything.
    ASSERT_EQ("upd.example", config.UPDATE_SERVER_IP);
    config.reset();
    expectMembers(kDefaults, config);
    // One section line and six keys, the switch written as 0, with no newline after the last line.
    EXPECT_EQ(std::string("[AUTOUPDATE]\nUPDATE_SERVER_IP=localhost\nCHECK_VERSION_PATH=") + kDefaultCheck +
                  "\nDOWNLOAD_VERSION_PATH=" + kDefaultDownload + "\nUSE_PROXY=0\nPROXY_IP=\nPROXY_PORT=0",
              readFile(path));
}

TEST(ConfigInfoTest, SaveToADirectoryThatCannotBeWrittenIsLogged) {
    TempDir dir;
    ConfigInfo config(dir.file("missing"));
    config.PROXY_PORT = 5;
    Logging::Capture cap;
    config.save();
    EXPECT_TRUE(cap.contains("\n[error]ConfigInfo::save error:cannot create " + dir.file("missing") +
                             "/TqrLocalSvc.cfg.")) << cap.text();
    EXPECT_TRUE(cap.contains(std::string(": ") + std::strerror(ENOENT) + "; " + dir.file("missing") +
                             "/TqrLocalSvc.cfg left as it was")) << cap.text();
    // Clears the first message, so the next match must come from the save that reset() makes.
    cap.clear();
    config.reset();
    EXPECT_TRUE(cap.contains("\n[error]ConfigInfo::save error:cannot create ")) << cap.text();
    // Memory goes back to the defaults even though they could not be written.
    expectMembers(kDefaults, config);
    EXPECT_FALSE(boost::filesystem::exists(dir.file("missing")));
}

namespace {

// Every key differs from its default, so a load that fell back to defaults would be noticed.
const char* const kOldFile =
    "[AUTOUPDATE]\nUPDATE_SERVER_IP=upd.example\nCHECK_VERSION_PATH=/check?version=\n"
    "DOWNLOAD_VERSION_PATH=/download\nUSE_PROXY=1\nPROXY_IP=10.0.0.1\nPROXY_PORT=3128";

// Changes the settings of a file holding kOldFile in `directory` to longer ones and saves them
// through `save`, under which the write fails with `reason`; the old file must stay as it was.
void expectFailedSave(const std::string& directory, const std::function<void(ConfigInfo&)>& save, int reason) {
    const std::string path = directory + "/TqrLocalSvc.cfg";
    writeFile(path, kOldFile);
    ConfigInfo config(directory);
    // Together the two paths push the text past 600 bytes, well over the 100-byte limit of one
    // caller.
    config.CHECK_VERSION_PATH = "/" + std::string(300, 'c');
    config.DOWNLOAD_VERSION_PATH = "/" + std::string(300, 'd');
    Logging::Capture cap;
    // The caller sets up the failing condition inside this call, after kOldFile has been written
    // and read, and must undo it before returning.
    save(config);
    EXPECT_EQ(kOldFile, readFile(path));
    EXPECT_TRUE(cap.contains("\n[error]ConfigInfo::save error:cannot write " + path + ".")) << cap.text();
    EXPECT_TRUE(cap.contains(std::string(": ") + std::strerror(reason) + "; " + path + " left as it was")) << cap.text();
    std::vector<std::string> names;
    // The listing must show the settings file alone, so a caller's own helper files have to be
    // gone by now.
    for (boost::filesystem::directory_iterator it(directory), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"TqrLocalSvc.cfg"}, names);  // no temporary file left
    EXPECT_EQ(301u, config.CHECK_VERSION_PATH.size());               // memory keeps the new values
    // The next start reads the old settings whole.
    expectMembers({"upd.example", "/check?version=", "/download", "10.0.0.1", 3128, true}, ConfigInfo(directory));
}

}  // namespace

TEST(ConfigInfoTest, AWriteCutShortLeavesTheOldFile) {
    TempDir dir;
    // Past 100 bytes a write fails with EFBIG, after the first bytes went in, as on a full disk.
    struct sigaction ignore {}, oldAction {};
    // By default SIGXFSZ ends the process when a write passes the size limit; ignored, the write
    // returns EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &oldAction));
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    expectFailedSave(dir.path(), [&saved](ConfigInfo& config) {
        rlimit small = saved;
        // Lowers the soft limit alone, so the process may raise it again without privileges. It
        // happens inside the callback because kOldFile is itself longer than 100 bytes and would
        // be cut short.
        small.rlim_cur = 100;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
        config.save();
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }, EFBIG);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);
}

// A small file system of its own, filled up: needs the right to mount (root), else skipped.
TEST(ConfigInfoTest, ASaveOnAFullFileSystemLeavesTheOldFile) {
    TempDir dir;
    // Mounted in a mount namespace of this thread's own, seen by nothing else.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tqr-test", dir.path().c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    // Declared after dir and so destroyed before it: the file system is detached first, and
    // TempDir can then remove the directory it was mounted on.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path()};
    expectFailedSave(dir.path(), [&dir](ConfigInfo& config) {
        // Fills what the old file left free.
        std::ofstream filler(dir.file("filler").c_str(), std::ios::binary);
        const std::string block(512, 'f');
        // Flushing after each 512-byte block brings the full disk to light at once instead of
        // leaving data in the stream's buffer.
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
        filler.close();
        config.save();
        // Removed here because expectFailedSave accepts no second name in the directory.
        boost::filesystem::remove(dir.file("filler"));
    }, ENOSPC);
}

TEST(ConfigInfoTest, SaveKeepsTheFileModeAndANewFileTakesTheUmask) {
    TempDir dir;
    const std::string path = dir.file("TqrLocalSvc.cfg");
    // Fixes the mask so the new file's mode is predictable: 0666 without the bits of 022 is 0644.
    const mode_t oldMask = ::umask(022);
    ConfigInfo config(dir.path());
    config.save();
    struct stat st{};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // A mode the mask would not produce for a new file, so finding 0600 after the next save means
    // it was carried over.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    config.PROXY_PORT = 8080;
    config.save();
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Shows that the second save did write; a save that did nothing would keep the mode as well.
    EXPECT_NE(std::string::npos, readFile(path).find("\nPROXY_PORT=8080"));
    ::umask(oldMask);
}

TEST(ConfigInfoTest, SaveThenLoadRoundTrips) {
    TempDir dir;
    {
        ConfigInfo config(dir.path());
        config.UPDATE_SERVER_IP = "upd.example";
        // Contains further equals signs, so the value must run from the first one to the end of
        // the line.
        config.CHECK_VERSION_PATH = "/check?x=1&version=";
        config.DOWNLOAD_VERSION_PATH = "/download";
        config.USE_PROXY = true;
        config.PROXY_IP = "::1";
        config.PROXY_PORT = 8080;
        config.save();
    }
    ConfigInfo again(dir.path());
    expectMembers({"upd.example", "/check?x=1&version=", "/download", "::1", 8080, true}, again);
}

TEST(ConfigInfoTest, FileIsJoinedToTheDirectory) {
    // An empty directory gives a relative name without a leading slash, and a trailing slash is
    // not doubled.
    EXPECT_EQ("TqrLocalSvc.cfg", ConfigInfo("").path());  // started by a bare name
    EXPECT_EQ("/opt/tqr/TqrLocalSvc.cfg", ConfigInfo("/opt/tqr").path());
    EXPECT_EQ("/opt/tqr/TqrLocalSvc.cfg", ConfigInfo("/opt/tqr/").path());
}

TEST(ConfigInfoTest, SafeValueCheck) {
    struct Case {
        // A std::string with an explicit length, because one value has a NUL inside: 3 + 1 + 4 = 8
        // characters. A C string would end at "nul" and the case would test something else.
        std::string value;
        bool safe;
    } cases[] = {
        {"upd.example", true},
        {"/CalcsServiceUpdates/mac/check.ashx?product=tqrlocalsvc&version=", true},
        {"", true},
        {"a b", false},
        {"a\tb", false},
        {"host\r\nX-Injected: 1", false},
        {"line\n", false},
        {std::string("nul\0byte", 8), false},
        {"/check#fragment", false},
        {"#", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.safe, ConfigInfo::isSafeValue(c.value)) << c.value;
}

TEST(ConfigInfoTest, OneObjectCreatedUnderTheLock) {
    TempDir dir;
    char* old = ::getcwd(nullptr, 0);
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));  // the default object reads the current directory here
    // Drops an object left by an earlier test, so the threads race to create a new one in this
    // directory.
    testaid::dropSettings();
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes its own element and the vector does not
    // reallocate under them.
    std::vector<const ConfigInfo*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            // withInstance passes on what the callback returns, here the object's address. The
            // index is captured by value because the loop variable moves on while the thread runs.
            seen[i] = ConfigInfo::withInstance([i](ConfigInfo& c) {
                c.PROXY_PORT = static_cast<int>(i);
                c.save();
                return &c;
            });
        });
    for (auto& t : threads) t.join();
    for (const ConfigInfo* p : seen) EXPECT_EQ(seen[0], p);
    // Dropped again so that later tests do not receive an object tied to this temporary directory.
    testaid::dropSettings();
    // Leaves the directory before TempDir deletes it.
    ASSERT_EQ(0, ::chdir(old));
    ::free(old);
}
