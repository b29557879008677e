#include "service/net/SessionState.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include "service/net/session.h"

namespace {

// The session whose thread this is, if any.
thread_local const void* t_sessionOfThread = nullptr;

}  // namespace

SessionState::SessionState(boost::asio::io_context& io, SessionOptions opts, const void* owner_)
    : owner(owner_),
      options(std::move(opts)),
      stats(options.statsPeriod, options.threadWait),
      processor(options.registerHandlers ? PacketProcessor(options.registerHandlers) : PacketProcessor()),
      workerGuard(workerIo.get_executor()),
      socket(io) {}

void SessionState::markOwnThread() const { t_sessionOfThread = this; }

bool SessionState::onOwnThread() const { return t_sessionOfThread == this; }

void SessionState::queue(std::vector<char>&& packet, bool wake) {
    {
        // Counted before the sender can see it, so that its release never comes first.
        boost::lock_guard<boost::mutex> lock(flowMutex);
        flow.replyBytes += packet.size();
        flow.replyPeak = std::max(flow.replyPeak, flow.replyBytes);
    }
    boost::lock_guard<boost::mutex> lock(outMutex);
    outQueue.push_back(std::move(packet));
    // Without wake, a sender already waiting finds the packet when its wait runs out, after at
    // most senderWait.
    if (wake) outCondition.notify_one();
}

bool SessionState::repliesAboveBound() const { return flow.replyBytes > options.replyBytesBound; }

bool SessionState::admits(std::size_t packetBytes) const {
    if (repliesAboveBound()) return false;
    return flow.receivedBytes == 0 || flow.receivedBytes + packetBytes <= options.receivedBytesBound;
}

bool SessionState::admitOrPause(std::size_t packetBytes) {
    boost::lock_guard<boost::mutex> lock(flowMutex);
    if (admits(packetBytes)) return true;
    // The worker or the sender lets it in once they have caught up.
    readPaused = true;
    waitingPacket = packetBytes;
    ++flow.readPauses;
    return false;
}

void SessionState::received(std::size_t packetBytes) {
    // Counted before the worker can see it, so that its release never comes first.
    boost::lock_guard<boost::mutex> lock(flowMutex);
    flow.receivedBytes += packetBytes;
    flow.receivedPeak = std::max(flow.receivedPeak, flow.receivedBytes);
}

void SessionState::resumeReadingIfDue(boost::unique_lock<boost::mutex>& lock) {
    if (!readPaused || !admits(waitingPacket) || !running()) return;
    readPaused = false;
    waitingPacket = 0;
    lock.unlock();
    // Reads start and complete on the socket's io context only.
    boost::weak_ptr<session> weak = reader;
    boost::asio::post(socket.get_executor(), [weak] {
        if (boost::shared_ptr<session> self = weak.lock()) self->resumeReading();
    });
}

void SessionState::releaseReceived(std::size_t bytes) {
    boost::unique_lock<boost::mutex> lock(flowMutex);
    flow.receivedBytes -= bytes;
    resumeReadingIfDue(lock);
}

void SessionState::releaseReply(std::size_t bytes) {
    boost::unique_lock<boost::mutex> lock(flowMutex);
    flow.replyBytes -= bytes;
    flowCondition.notify_all();
    resumeReadingIfDue(lock);
}

void SessionState::wakeWaiters() {
    // With the mutex held, the notification cannot fall between a waiter's check of the run state
    // and its sleep.
    boost::lock_guard<boost::mutex> lock(flowMutex);
    flowCondition.notify_all();
}
