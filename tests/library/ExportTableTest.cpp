// The version script that the linker reads to export the library's functions against the table
// of exports that the service, the tests and the stand-in library bind by.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CalcsLibrary/base/mqnExports.h"

namespace {

struct VersionScript {
    std::vector<std::string> global;  // the names listed under "global:", in their order
    std::string local;                // what follows "local:"
};

// The script's words, comments left out, each name with its ";" taken off.
VersionScript ReadVersionScript(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t open = text.find("/*"); open != std::string::npos; open = text.find("/*"))
        text.erase(open, text.find("*/", open) + 2 - open);
    VersionScript script;
    std::istringstream words(text);
    std::string section;
    for (std::string word; words >> word;) {
        if (word == "global:" || word == "local:") {
            section = word;
        } else if (section == "global:") {
            script.global.push_back(word.substr(0, word.find(';')));
        } else if (section == "local:" && script.local.empty()) {
            script.local = word;
        }
    }
    return script;
}

}  // namespace

TEST(ExportTable, TheVersionScriptExportsExactlyTheTable) {
    const VersionScript script = ReadVersionScript(std::string(TQR_SOURCE_DIR) + "/CalcsLibrary/api/mqnCalcsLib.map");
    ASSERT_FALSE(script.global.empty()) << "no global names read";
    std::vector<std::string> listed = script.global;
    std::vector<std::string> table(std::begin(kMqnExportNames), std::end(kMqnExportNames));
    std::sort(listed.begin(), listed.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "a name listed twice";
    EXPECT_EQ(listed, table);
    EXPECT_EQ(script.local, "*;");  // nothing else is exported
}
