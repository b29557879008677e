#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include "service/handlers/PacketProcessor.h"
#include "service/net/StatsCollector.h"
#include "service/protocol/PacketHeader.h"

// What a session calls outside itself: the bridge's result store and the library's clean-up.
struct SessionBackend {
    std::function<void(std::vector<char>&)> flushOptionResults;
    std::function<void()> clearOptionResults;
    std::function<void()> purgeProcessingQueues;
    std::function<void()> cleanUpRecords;
    std::function<void()> clearBridge;

    // The bridge and the library loader of the service.
    static SessionBackend service();
};

struct SessionOptions {
    std::chrono::milliseconds senderWait{1000};
    std::size_t largestWrite = 65536;
    std::chrono::milliseconds resultPollPeriod{450};
    std::chrono::milliseconds pauseBeforeCleanUp{100};
    std::chrono::milliseconds processingWait{5000};
    std::chrono::milliseconds threadWait{2000};
    std::chrono::milliseconds statsPeriod{300000};
    // Above either bound the session reads nothing more (TCP holds the client back); above the
    // reply bound the worker also waits and the result poller leaves the results in the bridge.
    std::size_t receivedBytesBound = std::size_t(64) << 20;  // received packets waiting for the worker
    std::size_t replyBytesBound = std::size_t(64) << 20;     // replies and pushed results not yet written
    PacketProcessor::Registrar registerHandlers;  // empty: the service's handlers
    SessionBackend backend = SessionBackend::service();
};

// The bytes a session holds for its client, and how often it held back.
struct SessionFlow {
    std::size_t receivedBytes = 0;  // received packets posted to the worker and not yet done with
    std::size_t replyBytes = 0;     // packets queued for the sender and not yet written
    std::size_t receivedPeak = 0;
    std::size_t replyPeak = 0;
    unsigned readPauses = 0;        // reads not started because a bound was passed
    unsigned resultPolls = 0;       // passes of the result poller
    unsigned deferredPolls = 0;     // of them, those that left the results in the bridge
};

// Writes one packet with blocking writes of at most `largestWrite` bytes each; a failed write
// throws a system error.
template <class SyncWriteStream>
void writePacketInPieces(SyncWriteStream& stream, const std::vector<char>& packet, std::size_t largestWrite) {
    std::size_t offset = 0;
    while (offset < packet.size()) {
        const std::size_t piece = std::min(largestWrite, packet.size() - offset);
        boost::asio::write(stream, boost::asio::buffer(packet.data() + offset, piece));
        offset += piece;
    }
}

// One client connection: reads framed packets on the io context's thread, processes them on its
// worker thread, and sends replies and pushed results on its sender thread.
class session : public boost::enable_shared_from_this<session> {
public:
    static constexpr std::size_t kReceiveBufferSize = 0x500000;
    static constexpr std::size_t kFirstRead = PacketHeader::kFramingSize;

    explicit session(boost::asio::io_context& io, SessionOptions options = SessionOptions());
    virtual ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    boost::asio::ip::tcp::socket& socket();

    // Marks the session running, begins reading and starts its worker, sender and result poller.
    void start();
    void readPacket();
    // May be called from any thread, any number of times; the disconnection runs once.
    void disconnect();

    bool isRunning() const;
    // True once a disconnection has run to its end.
    bool isDisconnected() const;
    SessionFlow flow() const;

private:
    enum RunState : int { Waiting, Running, Disconnecting, Disconnected };

    // Everything the session's threads use: shared with them, so that a thread still running
    // after the destructor's waits finds it valid.
    struct Shared {
        Shared(boost::asio::io_context& io, SessionOptions opts, const void* owner);

        const void* owner;
        SessionOptions options;
        Statistics::StatsCollector stats;
        PacketProcessor processor;
        boost::asio::ip::tcp::socket socket;
        boost::mutex threadsMutex;  // held while the threads are started
        boost::thread worker;
        boost::thread sender;
        boost::thread poller;
        std::deque<std::vector<char>> outQueue;
        boost::asio::io_context workerIo;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workerGuard;
        boost::condition_variable outCondition;
        boost::mutex outMutex;
        std::atomic<int> runState{Waiting};
        boost::mutex doneMutex;
        boost::condition_variable doneCondition;
        // Guards the flow figures; its condition wakes the worker waiting for the replies to go
        // out and the result poller's pause, and disconnection wakes both.
        mutable boost::mutex flowMutex;
        boost::condition_variable flowCondition;
        SessionFlow flow;
        bool readPaused = false;
        boost::weak_ptr<session> reader;  // resumes the reading on the socket's io context

        bool running() const { return runState.load() == Running; }
        bool onOwnThread() const;
        void queue(std::vector<char>&& packet, bool wake);
        bool aboveBound() const;  // under flowMutex
        bool repliesAboveBound() const;  // under flowMutex
        // Done with a received packet, or a queued packet written or dropped: resumes a paused
        // reading once both queues are within their bounds.
        void releaseReceived(std::size_t bytes);
        void releaseReply(std::size_t bytes);
        void resumeReadingIfDue(boost::unique_lock<boost::mutex>& lock);
        void wakeWaiters();
    };

    static void workerFunc(const boost::shared_ptr<Shared>& s);
    static void _implWorkerFunc(const boost::shared_ptr<Shared>& s, const boost::shared_ptr<std::vector<char>>& packet);
    static void sendFunc(const boost::shared_ptr<Shared>& s);
    static void alternativeWorkerFunc(const boost::shared_ptr<Shared>& s);
    static void disconnect(const boost::shared_ptr<Shared>& s);
    static void waitForDisconnection(Shared& s);
    static void closeSocket(Shared& s);
    // Joins the given threads, in that order, except the calling thread; no limit when null.
    static void joinOthers(Shared& s, std::initializer_list<boost::thread*> threads,
                           const std::chrono::milliseconds* limit);

    void handleHeaderRead(const boost::system::error_code& error, std::size_t bytes);
    void handleBodyRead(const boost::system::error_code& error, std::size_t bytes);

    std::unique_ptr<char[]> m_receiveBuffer;
    std::size_t m_packetSize = 0;
    boost::shared_ptr<Shared> m_shared;
};
