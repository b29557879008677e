#include "service/calc/ChartThreads.h"

namespace risk {

boost::thread startThread(const std::function<void()>& job) { return boost::thread(job); }

void runOnTwoThreads(const std::function<void()>& first, const std::function<void()>& second,
                     const ThreadStarter& start) {
    boost::thread one = start(first);
    // Joining is an interruption point: an interruption here would leave the threads running
    // on objects about to be destroyed.
    boost::this_thread::disable_interruption noInterruption;
    boost::thread two;
    try {
        two = start(second);
    } catch (...) {
        one.join();
        throw;
    }
    one.join();
    two.join();
}

}  // namespace risk
