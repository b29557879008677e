#include "service/net/ThreadFailures.h"

#include <exception>

#include <boost/exception/exception.hpp>
#include <boost/system/system_error.hpp>

#include "common/Logging.h"

namespace {

void logStandard(const FailureLines& lines, const std::exception& e) {
    if (lines.threadError && dynamic_cast<const boost::thread_exception*>(&e))
        LOG_ERROR << lines.threadError << e.what();
    else if (lines.systemError && dynamic_cast<const boost::system::system_error*>(&e))
        LOG_ERROR << lines.systemError << e.what();
    else if (lines.boostError && dynamic_cast<const boost::exception*>(&e))
        LOG_ERROR << lines.boostError;
    else if (lines.standardError)
        LOG_ERROR << lines.standardError << e.what();
    else
        LOG_ERROR << lines.unknown;
}

}  // namespace

void logInterruption(const FailureLines& lines) noexcept { LOG_WARNING << lines.interrupted; }

void logCurrentFailure(const FailureLines& lines) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        logStandard(lines, e);
    } catch (const boost::exception&) {
        LOG_ERROR << (lines.boostError ? lines.boostError : lines.unknown);
    } catch (...) {
        LOG_ERROR << lines.unknown;
    }
}
