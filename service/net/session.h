#pragma once
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/thread.hpp>

#include "service/net/SessionOptions.h"
#include "service/net/SessionState.h"
#include "service/protocol/PacketHeader.h"

// One client connection: reads framed packets on the io context's thread, processes them on its
// worker thread, and sends replies and pushed results on its sender thread; its result poller
// queues the pushed results. Each role has a source file of its own: SessionFraming,
// SessionWorker, SessionSender, SessionResultPoller and SessionDisconnection.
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
    // Hands the packet that waited in the receive buffer to the worker and reads on.
    void resumeReading();
    // May be called from any thread, any number of times; the disconnection runs once.
    void disconnect();

    bool isRunning() const;
    // True once a disconnection has run to its end.
    bool isDisconnected() const;
    SessionFlow flow() const;

private:
    using State = boost::shared_ptr<SessionState>;

    static void workerFunc(const State& s);
    static void _implWorkerFunc(const State& s, const boost::shared_ptr<std::vector<char>>& packet);
    static void sendFunc(const State& s);
    static void alternativeWorkerFunc(const State& s);
    static void disconnect(const State& s);
    static void waitForDisconnection(SessionState& s);
    static void closeSocket(SessionState& s);
    // Joins the given threads, in that order, except the calling thread; no limit when null.
    static void joinOthers(SessionState& s, std::initializer_list<boost::thread*> threads,
                           const std::chrono::milliseconds* limit);

    void handleHeaderRead(const boost::system::error_code& error, std::size_t bytes);
    void handleBodyRead(const boost::system::error_code& error, std::size_t bytes);
    void postPacket();

    std::unique_ptr<char[]> m_receiveBuffer;
    std::size_t m_packetSize = 0;
    State m_shared;
};
