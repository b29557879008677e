// The session's end: stops its threads and its socket, then clears the library's records and the
// bridge for the next client. It runs once, on whichever thread asks first.
#include "service/net/session.h"

#include <exception>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/thread/lock_guard.hpp>

#include "common/Logging.h"

void session::waitForDisconnection(SessionState& s) {
    boost::unique_lock<boost::mutex> lock(s.doneMutex);
    // The condition is tested before sleeping and after each wake-up, so a session that has
    // already finished returns at once.
    s.doneCondition.wait(lock, [&s] { return s.runState.load() != SessionState::Disconnecting; });
}

// A null limit waits until each thread ends. Otherwise the limit applies to each thread in turn,
// so three threads may take three times as long, and one still running is left behind.
void session::joinOthers(SessionState& s, std::initializer_list<boost::thread*> threads,
                         const std::chrono::milliseconds* limit) {
    { boost::lock_guard<boost::mutex> lock(s.threadsMutex); }  // the threads have been started whole
    const boost::thread::id self = boost::this_thread::get_id();
    for (boost::thread* t : threads) {
        // A thread cannot join itself, so the caller is skipped when it is one of those listed.
        if (!t->joinable() || t->get_id() == self) continue;
        if (limit)
            t->try_join_for(toBoost(*limit));
        else
            t->join();
    }
}

void session::closeSocket(SessionState& s) {
    boost::system::error_code ec;
    s.socket.close(ec);
    if (ec) LOG_ERROR << "socket closing exception";
}

void session::disconnect(const State& sp) {
    SessionState& s = *sp;
    int expected = SessionState::Running;
    // Only the caller that moves the state out of Running goes on. For the others the failed
    // exchange writes the actual state into expected, which the next test reads. A session's own
    // thread returns instead of waiting, because the winner may be joining it and both would block
    // forever.
    if (!s.runState.compare_exchange_strong(expected, SessionState::Disconnecting)) {
        if (expected == SessionState::Disconnecting && !s.onOwnThread()) waitForDisconnection(s);
        return;
    }
    try {
        s.workerIo.stop();
        {
            // Notifying under the mutex means that a thread which has checked its condition but
            // not yet gone to sleep cannot miss the signal.
            boost::lock_guard<boost::mutex> lock(s.outMutex);
            s.outCondition.notify_all();
        }
        s.wakeWaiters();
        LOG_INFO << "disconnect: " << s.owner;
        boost::system::error_code ignored;
        // Comes before the joins, because a thread blocked on the socket might otherwise never
        // end. The socket is closed only after them.
        s.socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        joinOthers(s, {&s.sender, &s.poller, &s.worker}, nullptr);
        if (s.onOwnThread()) {
            // The io context's thread may be starting or completing a read on this socket:
            // close it there.
            boost::asio::post(s.socket.get_executor(), [sp] { closeSocket(*sp); });
        } else {
            closeSocket(s);
        }
        s.options.backend.clearOptionResults();
        std::this_thread::sleep_for(s.options.pauseBeforeCleanUp);
        // A failure in here skips the remaining clean-up steps but still reaches the state change
        // below.
        try {
            s.options.backend.purgeProcessingQueues();
            std::this_thread::sleep_for(s.options.processingWait);
            s.options.backend.cleanUpRecords();
            s.options.backend.clearBridge();
        } catch (const std::exception& e) {
            LOG_ERROR << " disconnect exception: " << e.what();
        } catch (...) {
            LOG_ERROR << "disconnect: clearing records unknown error";
        }
    } catch (const std::exception& e) {
        LOG_ERROR << "Disconnect exception:" << e.what();
    } catch (...) {
        LOG_ERROR << "Unknown disconnect exception";
    }
    {
        // Stored under the mutex that waiters test the state with, so none can fall asleep after
        // the notification. It stands after the handlers, so waiters are released even when the
        // shutdown threw.
        boost::lock_guard<boost::mutex> lock(s.doneMutex);
        s.runState.store(SessionState::Disconnected);
    }
    s.doneCondition.notify_all();
}
