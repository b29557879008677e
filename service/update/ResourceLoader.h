#pragma once
#include <string>

// Built-in resources of the service: the defaults of the update settings and the TCP port.
class ResourceLoader {
public:
    ResourceLoader() {}
    ~ResourceLoader() {}
    // 101 update host, 102 check path, 103 download path, 104 empty, 105 TCP port;
    // any other id gives an empty string.
    static std::string GetResource(int id);
};
