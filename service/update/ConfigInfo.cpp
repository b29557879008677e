/*
 * Holds the update settings in memory and mirrors them to a small text file. Construction fills
 * the members with built-in defaults and then lets the file override them, while save writes the
 * members back under the section name that the option names carry. The constructor behind the
 * shared object runs while withInstance holds m_mutex, so nothing here may call withInstance
 * again.
 */
#include "service/update/ConfigInfo.h"

#include <fstream>

#include <boost/filesystem/path.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "common/Logging.h"
#include "service/base/ContextInfo.h"
#include "service/update/ResourceLoader.h"

namespace po = boost::program_options;

std::unique_ptr<ConfigInfo> ConfigInfo::m_instance;
std::mutex ConfigInfo::m_mutex;

ConfigInfo::ConfigInfo() : ConfigInfo(g_context.directory()) {}

ConfigInfo::ConfigInfo(std::string directory) : m_directory(std::move(directory)) {
    // Bound to the members without registered defaults: a load only changes the keys the file holds.
    m_desc.add_options()
        ("AUTOUPDATE", "AutoUpdate settings")
        ("AUTOUPDATE.UPDATE_SERVER_IP", po::value<std::string>(&UPDATE_SERVER_IP), "server IP or Domain Name")
        ("AUTOUPDATE.CHECK_VERSION_PATH", po::value<std::string>(&CHECK_VERSION_PATH), "relative path to check version")
        ("AUTOUPDATE.DOWNLOAD_VERSION_PATH", po::value<std::string>(&DOWNLOAD_VERSION_PATH), "relative path to download version")
        ("AUTOUPDATE.USE_PROXY", po::value<bool>(&USE_PROXY), "use or not proxy server")
        ("AUTOUPDATE.PROXY_IP", po::value<std::string>(&PROXY_IP), "proxy addres")
        ("AUTOUPDATE.PROXY_PORT", po::value<int>(&PROXY_PORT), "proxy port");
    // Defaults must come first: a missing file or key leaves the member as it was, so the reverse
    // order would wipe what the file set.
    setDefaults();
    load();
}

void ConfigInfo::setDefaults() {
    UPDATE_SERVER_IP = ResourceLoader::GetResource(101);
    CHECK_VERSION_PATH = ResourceLoader::GetResource(102);
    DOWNLOAD_VERSION_PATH = ResourceLoader::GetResource(103);
    PROXY_IP.clear();
    PROXY_PORT = 0;
    USE_PROXY = false;
}

std::string ConfigInfo::path() const {
    // Joined, so that an empty directory names a file in the current directory.
    return (boost::filesystem::path(m_directory) / "TqrLocalSvc.cfg").string();
}

void ConfigInfo::load() {
    // Without this, store would treat values from an earlier load as final and ignore the file's
    // new ones.
    clear();
    try {
        LOG_INFO << "load config from: " << path();
        std::ifstream file(path().c_str());
        // The last argument refuses unregistered keys: one unknown key makes the parse throw
        // before anything is stored, and the members then keep their values.
        if (file.is_open()) po::store(po::parse_config_file(file, m_desc, false), *this);
    } catch (const std::exception& e) {
        LOG_ERROR << "ConfigInfo::load error:" << e.what();
    }
    // Writes what was stored, also the keys stored before a bad value.
    po::notify(*this);
}

void ConfigInfo::save() {
    std::ofstream file(path().c_str(), std::ios::out | std::ios::trunc);
    file << "[AUTOUPDATE]\n" << std::flush;
    file << "UPDATE_SERVER_IP=" << UPDATE_SERVER_IP << "\n" << std::flush;
    file << "CHECK_VERSION_PATH=" << CHECK_VERSION_PATH << "\n" << std::flush;
    file << "DOWNLOAD_VERSION_PATH=" << DOWNLOAD_VERSION_PATH << "\n" << std::flush;
    // Written as 1 or 0, both of which the bool option reads back.
    file << "USE_PROXY=" << (USE_PROXY ? 1 : 0) << "\n" << std::flush;
    file << "PROXY_IP=" << PROXY_IP << "\n" << std::flush;
    file << "PROXY_PORT=" << PROXY_PORT;
}

void ConfigInfo::reset() {
    setDefaults();
    save();
}

bool ConfigInfo::isSafeValue(const std::string& value) {
    // An empty value passes, since there is no character to refuse.
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '\t' || c == '#') return false;
    return true;
}
