/*
 * Checks that a capture receives each log statement as one whole entry behind its severity tag,
 * and untagged text exactly as written.
 */
#include <gtest/gtest.h>

#include "common/Logging.h"
#include "tests/common/LogCapture.h"

TEST(Logging, EntriesCarryTheirTagAndArriveWhole) {
    Logging::Capture capture;
    LOG_INFO << "a" << 1;
    LOG_WARNING << "b";
    LOG_ERROR << "c";
    LOG_FATAL << "d";
    Logging::writeUntagged("plain\n");
    const std::vector<std::string> expected = {"\n[info]a1", "\n[warning]b", "\n[error]c", "\n[fatal]d", "plain\n"};
    EXPECT_EQ(capture.entries(), expected);
}
