#pragma once
#include <functional>

#include <boost/thread/thread.hpp>

namespace risk {

// Starts a thread running the job; throws (boost::thread_resource_error) when it cannot.
using ThreadStarter = std::function<boost::thread(const std::function<void()>&)>;

boost::thread startThread(const std::function<void()>& job);

// Runs the two jobs at once, each on a thread of its own carrying the caller's deadline, and
// returns once both have ended.
// When the second thread cannot be started, the first is joined before the failure leaves, since
// both jobs work on the caller's objects. The jobs must not throw.
void runOnTwoThreads(const std::function<void()>& first, const std::function<void()>& second,
                     const ThreadStarter& start = startThread);

}  // namespace risk
