#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

// A new file written beside its target and renamed over it once it is complete and on disk, so
// that the target is always the old file or the whole new one, whatever fails or ends the process
// meanwhile. Removed when destroyed before the rename. Each step returns 0 or the error number.
class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Creates `directory`/`prefix` followed by six letters or digits, with `mode` less the umask.
    int create(const std::string& directory, const std::string& prefix, mode_t mode);
    // Gives the file the permission bits of `path`, when that exists.
    int copyModeOf(const std::string& path);
    // Writes all bytes, then syncs and closes the file.
    int write(const char* data, std::size_t size);
    // Renames the file over `target`, then syncs the directory (whose failure is not reported: the
    // rename is done).
    int replace(const std::string& target);

    // The temporary file's name, joined to the directory.
    const std::string& path() const { return m_path; }

private:
    std::string m_directory;
    std::string m_path;
    int m_fd = -1;
    bool m_exists = false;
};
