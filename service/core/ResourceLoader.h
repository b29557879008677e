#pragma once
#include <string>

// Built-in resources of the service.
class ResourceLoader {
public:
    static std::string GetResource(int id);
};
