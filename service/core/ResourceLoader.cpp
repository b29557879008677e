/*
 * Maps a resource number to built-in text; run takes its port from 105.
 */
#include "core/ResourceLoader.h"

std::string ResourceLoader::GetResource(int id) {
    switch (id) {
        case 105: return "9999";
        default: return std::string();
    }
}
