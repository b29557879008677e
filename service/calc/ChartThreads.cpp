#include "service/calc/ChartThreads.h"

#include "service/calc/Deadline.h"

namespace risk {

boost::thread startThread(const std::function<void()>& job) { return boost::thread(job); }

void runOnTwoThreads(const std::function<void()>& first, const std::function<void()>& second,
                     const ThreadStarter& start) {
    // Each thread carries the request's deadline.
    boost::thread one = start(Deadline::carried(first));
    // Joining is an interruption point: an interruption here would leave the threads running
    // on objects about to be destroyed.
    boost::this_thread::disable_interruption noInterruption;
    boost::thread two;
    try {
        two = start(Deadline::carried(second));
    } catch (...) {
        one.join();
        throw;
    }
    one.join();
    two.join();
}

}  // namespace risk
