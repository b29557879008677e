// The log shared by both deliverables: each entry whole with its tag, and a write that fails
// counted and never thrown, also inside an export's guard.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "CalcsLibrary/api/ExportGuard.h"
#include "CalcsLibrary/engine/CBaseOptionRecord.h"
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

namespace {

// A sink that fails every write, the way a full disk or no memory would, until destroyed.
class FailingSink {
public:
    explicit FailingSink(std::function<void()> fail) {
        Logging::setSink([fail](const std::string&) { fail(); });
    }
    ~FailingSink() { Logging::setSink(Logging::Sink()); }
    FailingSink(const FailingSink&) = delete;
    FailingSink& operator=(const FailingSink&) = delete;
};

const std::function<void()> kFailures[] = {
    [] { throw std::bad_alloc(); },
    [] { throw std::runtime_error("sink failed"); },
    [] { throw 7; },
};

// A value whose output throws, as a stream that cannot grow would.
struct Unprintable {};
std::ostream& operator<<(std::ostream&, const Unprintable&) { throw std::bad_alloc(); }

}  // namespace

// Every way of writing an entry returns normally, and each lost entry is counted.
TEST(Logging, AWriteThatFailsIsCountedAndNeverThrows) {
    for (const auto& fail : kFailures) {
        const FailingSink sink(fail);
        const std::uint64_t before = Logging::lostEntries();
        LOG_ERROR << "in a destructor";
        Logging::write(Logging::Level::Warning, "direct");
        Logging::writeUntagged("untagged\n");
        EXPECT_EQ(Logging::lostEntries(), before + 3);
    }
    // A value that cannot be collected ends the entry's text; the rest still arrives.
    Logging::Capture capture;
    LOG_INFO << "kept " << Unprintable() << " dropped";
    EXPECT_EQ(capture.entries(), (std::vector<std::string>{"\n[info]kept "}));
}

// Inside an export's guard, a log that fails on the body's own lines, on the lines of the engine
// it calls and on the guard's line for the body's exception: the export returns its error value.
TEST(Logging, AFailingLogInsideAGuardedExportLeavesItsErrorValue) {
    for (const auto& fail : kFailures) {
        const FailingSink sink(fail);
        const int result = mqn::GuardExport("MarquonDllRegisterOption", -1, [] {
            LOG_ERROR << "Can't create option record: " << 42;
            CBaseOptionRecord record;
            record.SetForeignID(-1);  // logs its warning
            throw std::runtime_error("registration failed");
            return 0;
        });
        EXPECT_EQ(result, -1);
        bool ran = false;
        mqn::GuardExport("MarquonDllCleanUpRecords", [&ran] {
            ran = true;
            throw 3;  // the guard's fatal line fails as well
        });
        EXPECT_TRUE(ran);
    }
}
