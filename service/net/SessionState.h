#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include "service/handlers/PacketProcessor.h"
#include "service/net/SessionOptions.h"
#include "service/net/StatsCollector.h"

class session;

inline boost::chrono::milliseconds toBoost(std::chrono::milliseconds ms) {
    return boost::chrono::milliseconds(ms.count());
}

// Everything a session's threads use: shared with them, so that a thread still running after
// the session's destructor has stopped waiting for it finds it valid.
class SessionState {
public:
    enum RunState : int { Waiting, Running, Disconnecting, Disconnected };

    SessionState(boost::asio::io_context& io, SessionOptions opts, const void* owner);

    // ---- set at construction, read-only afterwards ----
    const void* owner;
    SessionOptions options;

    // ---- thread-safe by itself: the worker counts, the destructor stops it ----
    Statistics::StatsCollector stats;

    // ---- the worker's ----
    PacketProcessor processor;  // the worker's alone
    // Thread-safe: the reading posts the received packets, the worker runs it, the disconnection
    // stops it; the guard keeps it running while no packet waits.
    boost::asio::io_context workerIo;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workerGuard;

    // ---- the socket: guarded by the roles ----
    // Accepted into and read on the io context's thread, written by the sender alone; the
    // disconnection shuts it down, then closes it once the other threads have ended (on the io
    // context's thread when the disconnection runs on a session thread).
    boost::asio::ip::tcp::socket socket;

    // ---- the threads: started by start() under threadsMutex ----
    // Joined (or, by the destructor, detached) only after threadsMutex has been taken once, so
    // never while they are being started.
    boost::mutex threadsMutex;
    boost::thread worker;
    boost::thread sender;
    boost::thread poller;

    // ---- the out-queue: guarded by outMutex ----
    // Replies and pushed results for the sender, in order; outCondition wakes the sender when a
    // push or the disconnection needs it.
    boost::mutex outMutex;
    std::deque<std::vector<char>> outQueue;
    boost::condition_variable outCondition;

    // ---- the run state: atomic ----
    // Disconnected is stored under doneMutex, whose condition wakes those waiting for a
    // disconnection under way.
    std::atomic<int> runState{Waiting};
    boost::mutex doneMutex;
    boost::condition_variable doneCondition;

    // ---- the flow: guarded by flowMutex ----
    // flowCondition wakes the worker waiting for the replies to go out and the result poller's
    // pause; disconnection wakes both.
    mutable boost::mutex flowMutex;
    boost::condition_variable flowCondition;
    SessionFlow flow;
    bool readPaused = false;
    std::size_t waitingPacket = 0;  // while paused: the size of the packet in the receive buffer

    // ---- set by start() before the first read and the threads, read-only afterwards ----
    boost::weak_ptr<session> reader;  // resumes the reading on the socket's io context

    bool running() const { return runState.load() == Running; }
    // Marks the calling thread as one of this session's: such a thread never waits for its own
    // disconnection.
    void markOwnThread() const;
    bool onOwnThread() const;
    void queue(std::vector<char>&& packet, bool wake);
    bool repliesAboveBound() const;  // under flowMutex
    // Whether a packet of that size, read, may go to the worker now; if not, the reading pauses
    // until a release lets it in.
    bool admitOrPause(std::size_t packetBytes);
    void received(std::size_t packetBytes);  // a packet read, before it is posted to the worker
    // Done with a received packet, or a queued packet written or dropped: resumes a paused
    // reading once the waiting packet is admitted.
    void releaseReceived(std::size_t bytes);
    void releaseReply(std::size_t bytes);
    void wakeWaiters();

private:
    bool admits(std::size_t packetBytes) const;  // under flowMutex
    void resumeReadingIfDue(boost::unique_lock<boost::mutex>& lock);
};
