#include "service/net/session.h"

#include <exception>
#include <thread>

#include <boost/asio/placeholders.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/bind/bind.hpp>
#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/system_error.hpp>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/DllBridge.h"
#include "service/protocol/PacketHeader.h"

namespace {

// The session whose thread this is, if any: a session thread never waits for its own disconnection.
thread_local const void* t_sessionOfThread = nullptr;

boost::chrono::milliseconds toBoost(std::chrono::milliseconds ms) { return boost::chrono::milliseconds(ms.count()); }

// Logs the size problems of an outgoing packet; the packet is sent as it is all the same.
void checkOutgoingSize(const std::vector<char>& packet) {
    const std::int32_t size = packetSizeField(packet);
    if (static_cast<std::int64_t>(size) != static_cast<std::int64_t>(packet.size()))
        LOG_ERROR << "packet size is wrong: in header:" << size << " real size: " << packet.size();
    else if (size > static_cast<std::int32_t>(PacketHeader::kMaxPacketSize))
        LOG_ERROR << "packet size is very big:" << size;
}

}  // namespace

SessionBackend SessionBackend::service() {
    SessionBackend b;
    b.flushOptionResults = [](std::vector<char>& packet) { ExternalCalculations::FlushOptionResults(packet); };
    b.clearOptionResults = [] { ExternalCalculations::ClearOptionResults(); };
    b.purgeProcessingQueues = [] { g_mqnCalcDll.PurgeProcessingQueues(); };
    b.cleanUpRecords = [] { g_mqnCalcDll.CleanUpRecords(); };
    b.clearBridge = [] { ExternalCalculations::Clear(); };
    return b;
}

session::Shared::Shared(boost::asio::io_context& io, SessionOptions opts, const void* owner_)
    : owner(owner_),
      options(std::move(opts)),
      stats(options.statsPeriod, options.threadWait),
      processor(options.registerHandlers ? PacketProcessor(options.registerHandlers) : PacketProcessor()),
      socket(io),
      workerGuard(workerIo.get_executor()) {}

bool session::Shared::onOwnThread() const { return t_sessionOfThread == this; }

void session::Shared::queue(std::vector<char>&& packet, bool wake) {
    {
        // Counted before the sender can see it, so that its release never comes first.
        boost::lock_guard<boost::mutex> lock(flowMutex);
        flow.replyBytes += packet.size();
        flow.replyPeak = std::max(flow.replyPeak, flow.replyBytes);
    }
    boost::lock_guard<boost::mutex> lock(outMutex);
    outQueue.push_back(std::move(packet));
    if (wake) outCondition.notify_one();
}

bool session::Shared::repliesAboveBound() const { return flow.replyBytes > options.replyBytesBound; }

bool session::Shared::aboveBound() const {
    return flow.receivedBytes > options.receivedBytesBound || repliesAboveBound();
}

void session::Shared::resumeReadingIfDue(boost::unique_lock<boost::mutex>& lock) {
    if (!readPaused || aboveBound() || !running()) return;
    readPaused = false;
    lock.unlock();
    // Reads start and complete on the socket's io context only.
    boost::weak_ptr<session> weak = reader;
    boost::asio::post(socket.get_executor(), [weak] {
        if (boost::shared_ptr<session> self = weak.lock()) self->readPacket();
    });
}

void session::Shared::releaseReceived(std::size_t bytes) {
    boost::unique_lock<boost::mutex> lock(flowMutex);
    flow.receivedBytes -= bytes;
    resumeReadingIfDue(lock);
}

void session::Shared::releaseReply(std::size_t bytes) {
    boost::unique_lock<boost::mutex> lock(flowMutex);
    flow.replyBytes -= bytes;
    flowCondition.notify_all();
    resumeReadingIfDue(lock);
}

void session::Shared::wakeWaiters() {
    boost::lock_guard<boost::mutex> lock(flowMutex);
    flowCondition.notify_all();
}

session::session(boost::asio::io_context& io, SessionOptions options)
    : m_receiveBuffer(new char[kReceiveBufferSize]), m_shared(new Shared(io, std::move(options), this)) {
    LOG_INFO << "session constructor:" << static_cast<const void*>(this);
}

session::~session() {
    LOG_INFO << "session destructor:" << static_cast<const void*>(this);
    Shared& s = *m_shared;
    if (s.runState.load() == Running)
        disconnect(m_shared);
    else if (s.runState.load() == Disconnecting && !s.onOwnThread())
        waitForDisconnection(s);
    joinOthers(s, {&s.worker, &s.sender, &s.poller}, &s.options.threadWait);
    // A thread still running after its wait holds the shared state through its own thread
    // object: let it go, so that the state is freed when that thread ends.
    for (boost::thread* t : {&s.worker, &s.sender, &s.poller})
        if (t->joinable()) t->detach();
    s.stats.stop();
}

boost::asio::ip::tcp::socket& session::socket() { return m_shared->socket; }

bool session::isRunning() const { return m_shared->running(); }

bool session::isDisconnected() const { return m_shared->runState.load() == Disconnected; }

SessionFlow session::flow() const {
    boost::lock_guard<boost::mutex> lock(m_shared->flowMutex);
    return m_shared->flow;
}

void session::start() {
    Shared& s = *m_shared;
    int expected = Waiting;
    if (!s.runState.compare_exchange_strong(expected, Running)) return;
    s.reader = weak_from_this();
    // The first read goes before the threads: its start sets up the socket for asynchronous use,
    // which must not overlap the sender's first write.
    readPacket();
    if (!s.running()) return;
    boost::lock_guard<boost::mutex> lock(s.threadsMutex);
    s.worker = boost::thread(&session::workerFunc, m_shared);
    s.sender = boost::thread(&session::sendFunc, m_shared);
    s.poller = boost::thread(&session::alternativeWorkerFunc, m_shared);
}

void session::disconnect() { disconnect(m_shared); }

// ---- reading, on the io context's thread ----

void session::readPacket() {
    try {
        boost::asio::async_read(m_shared->socket, boost::asio::buffer(m_receiveBuffer.get(), kFirstRead),
                                boost::bind(&session::handleHeaderRead, shared_from_this(),
                                            boost::asio::placeholders::error,
                                            boost::asio::placeholders::bytes_transferred));
    } catch (const std::exception& e) {
        LOG_ERROR << "exception in readPacket, " << e.what();
        disconnect();
    } catch (...) {
        LOG_ERROR << "unknown exception in readPacket";
        disconnect();
    }
}

void session::handleHeaderRead(const boost::system::error_code& error, std::size_t) {
    if (error) return;
    try {
        const std::int32_t size = packetSizeField(m_receiveBuffer.get(), kFirstRead);
        if (size < static_cast<std::int32_t>(PacketHeader::kSize) ||
            size > static_cast<std::int32_t>(kReceiveBufferSize)) {
            LOG_ERROR << "exception in handleHeaderRead, " << "packet size " << size << " is outside "
                      << PacketHeader::kSize << ".." << kReceiveBufferSize;
            disconnect();
            return;
        }
        m_packetSize = static_cast<std::size_t>(size);
        boost::asio::async_read(m_shared->socket,
                                boost::asio::buffer(m_receiveBuffer.get() + kFirstRead, m_packetSize - kFirstRead),
                                boost::bind(&session::handleBodyRead, shared_from_this(),
                                            boost::asio::placeholders::error,
                                            boost::asio::placeholders::bytes_transferred));
    } catch (const std::exception& e) {
        LOG_ERROR << "exception in handleHeaderRead, " << e.what();
        disconnect();
    } catch (...) {
        LOG_ERROR << "unknown exception in handleHeaderRead";
        disconnect();
    }
}

void session::handleBodyRead(const boost::system::error_code& error, std::size_t) {
    if (error) return;
    Shared& s = *m_shared;
    auto packet = boost::make_shared<std::vector<char>>(m_receiveBuffer.get(), m_receiveBuffer.get() + m_packetSize);
    bool pause = false;
    {
        // Counted before the worker can see it, so that its release never comes first.
        boost::lock_guard<boost::mutex> lock(s.flowMutex);
        s.flow.receivedBytes += packet->size();
        s.flow.receivedPeak = std::max(s.flow.receivedPeak, s.flow.receivedBytes);
        if (s.aboveBound()) {
            // The worker or the sender starts the next read once they have caught up.
            s.readPaused = true;
            ++s.flow.readPauses;
            pause = true;
        }
    }
    // A packet left queued at disconnection must not keep the session's state alive.
    boost::weak_ptr<Shared> weak = m_shared;
    boost::asio::post(s.workerIo, [weak, packet] {
        if (boost::shared_ptr<Shared> shared = weak.lock()) _implWorkerFunc(shared, packet);
    });
    if (!pause) readPacket();
}

// ---- worker ----

void session::workerFunc(const boost::shared_ptr<Shared>& s) {
    t_sessionOfThread = s.get();
    LOG_INFO << "Start";
    s->workerIo.run();
    LOG_INFO << "End";
}

void session::_implWorkerFunc(const boost::shared_ptr<Shared>& s, const boost::shared_ptr<std::vector<char>>& packet) {
    struct Release {
        Shared& s;
        std::size_t bytes;
        ~Release() { s.releaseReceived(bytes); }
    } release{*s, packet->size()};
    if (packet->empty()) return;
    try {
        {
            // Its reply would pass the bound: wait until the sender has caught up.
            boost::unique_lock<boost::mutex> lock(s->flowMutex);
            s->flowCondition.wait(lock, [&s] { return !s->repliesAboveBound() || !s->running(); });
        }
        if (!s->running()) return;  // disconnected meanwhile: dropped like every packet still queued
        const auto started = boost::posix_time::microsec_clock::universal_time();
        std::vector<char> reply;
        const PACKET_TYPES type = s->processor.process(*packet, reply);
        const auto elapsed = boost::posix_time::microsec_clock::universal_time() - started;
        const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.total_milliseconds(), 0));
        const std::size_t replyLength = reply.size();
        if (!reply.empty()) {
            checkOutgoingSize(reply);
            boost::this_thread::interruption_point();
            s->queue(std::move(reply), false);
        }
        s->stats.registerPacketProcessing(type, ms, packet->size(), replyLength);
    } catch (const boost::thread_interrupted&) {
        LOG_WARNING << "worker thread is interrupted";
        disconnect(s);
    } catch (const boost::system::system_error& e) {
        LOG_ERROR << "boost::system::system_error in workerFunc, " << e.what();
        disconnect(s);
    } catch (const std::exception& e) {
        LOG_ERROR << "std::exception in workerFunc, " << e.what();
        disconnect(s);
    } catch (...) {
        LOG_ERROR << "exception in workerFunc";
        disconnect(s);
    }
}

// ---- sender ----

void session::sendFunc(const boost::shared_ptr<Shared>& s) {
    t_sessionOfThread = s.get();
    LOG_INFO << "session sending thread started";
    auto failed = [&s](const char* level, const std::string& text) {
        try {
            if (level[0] == 'w')
                LOG_WARNING << text;
            else
                LOG_ERROR << text;
            disconnect(s);
        } catch (const std::exception&) {
            LOG_ERROR << "exception in send thread";
        } catch (...) {
            LOG_ERROR << "unknown exception in send thread";
        }
    };
    try {
        while (s->running()) {
            boost::this_thread::interruption_point();
            std::deque<std::vector<char>> batch;
            {
                boost::unique_lock<boost::mutex> lock(s->outMutex);
                if (s->outQueue.empty()) {
                    const auto deadline = boost::chrono::steady_clock::now() + toBoost(s->options.senderWait);
                    s->outCondition.wait_until(lock, deadline,
                                               [&s] { return !s->outQueue.empty() || !s->running(); });
                }
                batch.swap(s->outQueue);
            }
            // Every packet of the batch is released once written, also when it is dropped.
            struct Release {
                Shared& s;
                std::size_t bytes = 0;
                ~Release() {
                    if (bytes) s.releaseReply(bytes);
                }
            } unsent{*s};
            for (const auto& packet : batch) unsent.bytes += packet.size();
            for (const auto& packet : batch) {
                if (!s->running()) break;
                if (!packet.empty()) {
                    const std::int32_t size = packetSizeField(packet);
                    if (static_cast<std::int64_t>(size) != static_cast<std::int64_t>(packet.size()))
                        LOG_ERROR << "packet size is wrong: in header:" << size << " real size: " << packet.size();
                    writePacketInPieces(s->socket, packet, s->options.largestWrite);
                    if (size > static_cast<std::int32_t>(PacketHeader::kMaxPacketSize))
                        LOG_ERROR << "packet size is very big:" << size;
                }
                unsent.bytes -= packet.size();
                s->releaseReply(packet.size());
            }
        }
    } catch (const boost::thread_interrupted&) {
        failed("w", "thread is interrupted");
    } catch (const boost::system::system_error& e) {
        failed("e", std::string("boost::system::system_error in send thread, ") + e.what());
    } catch (const std::exception& e) {
        failed("e", std::string("std::exception in send thread, ") + e.what());
    } catch (...) {
        failed("e", "exception in send thread");
    }
    LOG_INFO << "session send thread terminated";
}

// ---- result poller ----

void session::alternativeWorkerFunc(const boost::shared_ptr<Shared>& s) {
    t_sessionOfThread = s.get();
    LOG_INFO << "alternative thread started";
    try {
        while (s->running()) {
            boost::this_thread::interruption_point();
            bool full;
            {
                boost::lock_guard<boost::mutex> lock(s->flowMutex);
                full = s->repliesAboveBound();
                ++s->flow.resultPolls;
                if (full) ++s->flow.deferredPolls;
            }
            // While the replies wait for the client, the results stay in the bridge, where a
            // newer result of an option replaces the older one.
            if (!full) {
                std::vector<char> packet;
                s->options.backend.flushOptionResults(packet);
                if (!packet.empty()) {
                    checkOutgoingSize(packet);
                    s->queue(std::move(packet), true);
                }
            }
            // Ends at once when the session stops.
            const auto until = boost::chrono::steady_clock::now() + toBoost(s->options.resultPollPeriod);
            boost::unique_lock<boost::mutex> lock(s->flowMutex);
            s->flowCondition.wait_until(lock, until, [&s] { return !s->running(); });
        }
    } catch (const std::exception& e) {
        LOG_ERROR << "expception in alternativeWorkerFunc:" << e.what();
        disconnect(s);
    } catch (const boost::thread_interrupted&) {
        LOG_WARNING << "receive signal to stop alternative thread";
    } catch (...) {
        LOG_ERROR << "unknown expception in alternativeWorkerFunc";
        disconnect(s);
    }
    LOG_INFO << "alternative thread terminated";
}

// ---- disconnection ----

void session::waitForDisconnection(Shared& s) {
    boost::unique_lock<boost::mutex> lock(s.doneMutex);
    s.doneCondition.wait(lock, [&s] { return s.runState.load() != Disconnecting; });
}

void session::joinOthers(Shared& s, std::initializer_list<boost::thread*> threads,
                         const std::chrono::milliseconds* limit) {
    { boost::lock_guard<boost::mutex> lock(s.threadsMutex); }  // the threads have been started whole
    const boost::thread::id self = boost::this_thread::get_id();
    for (boost::thread* t : threads) {
        if (!t->joinable() || t->get_id() == self) continue;
        if (limit)
            t->try_join_for(toBoost(*limit));
        else
            t->join();
    }
}

void session::closeSocket(Shared& s) {
    boost::system::error_code ec;
    s.socket.close(ec);
    if (ec) LOG_ERROR << "socket closing exception";
}

void session::disconnect(const boost::shared_ptr<Shared>& sp) {
    Shared& s = *sp;
    int expected = Running;
    if (!s.runState.compare_exchange_strong(expected, Disconnecting)) {
        if (expected == Disconnecting && !s.onOwnThread()) waitForDisconnection(s);
        return;
    }
    try {
        s.workerIo.stop();
        {
            boost::lock_guard<boost::mutex> lock(s.outMutex);
            s.outCondition.notify_all();
        }
        s.wakeWaiters();
        LOG_INFO << "disconnect: " << s.owner;
        boost::system::error_code ignored;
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
        boost::lock_guard<boost::mutex> lock(s.doneMutex);
        s.runState.store(Disconnected);
    }
    s.doneCondition.notify_all();
}
