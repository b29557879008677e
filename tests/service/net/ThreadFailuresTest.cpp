#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/all.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/exceptions.hpp>

#include "service/net/ThreadFailures.h"
#include "tests/common/LogCapture.h"

namespace {

struct OnlyBoost : boost::exception {};

boost::system::system_error systemError() { return {boost::system::error_code(), "sys"}; }
// The texts of the thread error and the system error thrown below.
const std::string kThreadText = boost::thread_resource_error().what();
const std::string kSystemText = systemError().what();

// One failure of every kind, most derived first: a thread error is also a system error, which
// is also a standard exception; a boost error may be a standard exception too, or not.
const struct Failure {
    const char* name;
    std::function<void()> raise;
} kFailures[] = {
    {"interruption", [] { throw boost::thread_interrupted(); }},
    {"thread error", [] { throw boost::thread_resource_error(); }},
    {"system error", [] { throw systemError(); }},
    {"boost standard error", [] { throw boost::enable_error_info(std::runtime_error("both")); }},
    {"boost error alone", [] { throw OnlyBoost(); }},
    {"standard error", [] { throw std::runtime_error("std"); }},
    {"anything else", [] { throw 7; }},
};

struct Run {
    std::vector<std::string> entries;
    std::vector<bool> failed;  // the argument of each call of the ending
};

Run runOnce(const FailureLines& lines, const Failure& failure) {
    Logging::Capture log;
    Run run;
    runLoggingFailures(lines, failure.raise, [&run](bool interrupted) { run.failed.push_back(interrupted); });
    run.entries = log.entries();
    return run;
}

// Each ladder: the entry every failure leaves, in the order of kFailures.
void expectLines(const FailureLines& lines, const std::vector<std::string>& expected) {
    ASSERT_EQ(expected.size(), sizeof kFailures / sizeof kFailures[0]);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Run run = runOnce(lines, kFailures[i]);
        EXPECT_EQ(run.entries, std::vector<std::string>{expected[i]}) << kFailures[i].name;
        EXPECT_EQ(run.failed, std::vector<bool>{i == 0}) << kFailures[i].name;
    }
}

}  // namespace

TEST(ThreadFailures, EachKindHasItsOwnLineWhereEveryLineIsGiven) {
    const FailureLines lines = {"stop", "thread: ", "system: ", "boost", "standard: ", "unknown"};
    expectLines(lines, {"\n[warning]stop", "\n[error]thread: " + kThreadText, "\n[error]system: " + kSystemText,
                        "\n[error]boost", "\n[error]boost", "\n[error]standard: std", "\n[error]unknown"});
}

// The session's threads name system errors and standard exceptions; a thread error is a system
// error there, and a boost error that is no standard exception is unknown.
TEST(ThreadFailures, AKindWithoutALineIsWrittenAsTheNextKindItIs) {
    const FailureLines session = {"stop", nullptr, "system: ", nullptr, "standard: ", "unknown"};
    expectLines(session, {"\n[warning]stop", "\n[error]system: " + kThreadText, "\n[error]system: " + kSystemText,
                          "\n[error]standard: both", "\n[error]unknown", "\n[error]standard: std",
                          "\n[error]unknown"});
}

// The updater's thread names thread errors and boost errors: a system error or a standard
// exception that is no boost error is unknown there.
TEST(ThreadFailures, WithoutAStandardLineAStandardExceptionIsUnknown) {
    const FailureLines updater = {"stop", "thread: ", nullptr, "boost", nullptr, "unknown"};
    expectLines(updater, {"\n[warning]stop", "\n[error]thread: " + kThreadText, "\n[error]unknown",
                          "\n[error]boost", "\n[error]boost", "\n[error]unknown", "\n[error]unknown"});
}

TEST(ThreadFailures, AWorkThatEndsWellWritesNothingAndDoesNotEnd) {
    Logging::Capture log;
    bool ran = false, ended = false;
    runLoggingFailures({"stop", nullptr, nullptr, nullptr, nullptr, "unknown"}, [&ran] { ran = true; },
                       [&ended](bool) { ended = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(log.entries().empty());
}
