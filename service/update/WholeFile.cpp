#include "service/update/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <boost/filesystem/path.hpp>

namespace {

int closeFile(int& fd) {
    const int result = ::close(fd);
    fd = -1;
    return result == 0 ? 0 : errno;
}

}  // namespace

WholeFile::~WholeFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_exists) ::unlink(m_path.c_str());
}

int WholeFile::create(const std::string& directory, const std::string& prefix, mode_t mode) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
    m_directory = directory;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[letter(pick)];
        // Joined, so that an empty directory names a file in the current directory.
        m_path = (boost::filesystem::path(directory) / name).string();
        // Like mkstemp, but the umask applies to the mode given.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        error = m_fd >= 0 ? 0 : errno;
    }
    m_exists = error == 0;
    return error;
}

int WholeFile::copyModeOf(const std::string& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) return errno == ENOENT ? 0 : errno;
    return ::fchmod(m_fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

int WholeFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing and reports nothing: the device is full.
            const int error = n < 0 ? errno : ENOSPC;
            closeFile(m_fd);
            return error;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    // The data is on disk before the rename makes it the target.
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        closeFile(m_fd);
        return error;
    }
    return closeFile(m_fd);
}

int WholeFile::replace(const std::string& target) {
    if (::rename(m_path.c_str(), target.c_str()) != 0) return errno;
    m_exists = false;
    const std::string directory = m_directory.empty() ? "." : m_directory;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return 0;
}
