#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/PacketDecoders.h"

// Replays the committed fuzz corpus through every decoder: each input decodes, and no decoder
// keeps more list elements than its bytes could hold.
TEST(PacketsCorpusReplay, EveryCorpusInputDecodesBounded) {
    const std::filesystem::path dir = std::filesystem::path(TQR_SOURCE_DIR) / "fuzz" / "corpus";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u) << dir;

    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(fuzzing::decodeAllRequests(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            << file;
    }
}
