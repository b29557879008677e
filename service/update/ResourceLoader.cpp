/*
 * Maps resource numbers to built-in strings through one switch; each call returns its own string,
 * which the caller may change freely.
 */
#include "service/update/ResourceLoader.h"

std::string ResourceLoader::GetResource(int id) {
    switch (id) {
        case 101: return "localhost";
        case 102: return "/CalcsServiceUpdates/mac/check.ashx?product=tqrlocalsvc&version=";
        case 103: return "/CalcsServiceUpdates/mac/download.ashx?product=tqrlocalsvc&filename=/TqrLocalSvc";
        case 104: return std::string();
        case 105: return "9999";
        default: return std::string();
    }
}
