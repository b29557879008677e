#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

// The update settings, kept in "TqrLocalSvc.cfg" in the executable's directory.
// One object, created on first use; every access, its creation included, holds m_mutex.
class ConfigInfo : public boost::program_options::variables_map {
public:
    // Reads the file of `directory`; the default is the executable's directory.
    ConfigInfo();
    explicit ConfigInfo(std::string directory);

    // Re-reads the file; keys the file lacks keep their values.
    void load();
    // Rewrites the whole file from the members, or leaves it as it was and logs why it could not.
    // The members keep their values either way.
    void save();
    // Built-in defaults, then save.
    void reset();

    std::string path() const;

    // True when the value may go into the file and a request line: no CR, LF, NUL, blank or "#"
    // (the file's reader takes "#" for the start of a comment). The settings handlers refuse
    // values that fail it.
    static bool isSafeValue(const std::string& value);

    // Locks m_mutex, creates the object when there is none, and calls f with it.
    // f must not keep a reference to a member and must not wait on the network.
    template <class F>
    static auto withInstance(F&& f) -> decltype(f(std::declval<ConfigInfo&>())) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_instance) m_instance.reset(new ConfigInfo());
        return f(*m_instance);
    }

    static std::unique_ptr<ConfigInfo> m_instance;
    static std::mutex m_mutex;

    boost::program_options::options_description m_desc;
    std::string UPDATE_SERVER_IP;
    std::string CHECK_VERSION_PATH;
    std::string DOWNLOAD_VERSION_PATH;
    std::string PROXY_IP;
    int PROXY_PORT = 0;
    bool USE_PROXY = false;

private:
    void setDefaults();
    std::string m_directory;
};
