#include "service/net/session.h"

#include <boost/thread/lock_guard.hpp>

#include "common/Logging.h"

session::session(boost::asio::io_context& io, SessionOptions options)
    : m_receiveBuffer(new char[kReceiveBufferSize]), m_shared(new SessionState(io, std::move(options), this)) {
    LOG_INFO << "session constructor:" << static_cast<const void*>(this);
}

session::~session() {
    LOG_INFO << "session destructor:" << static_cast<const void*>(this);
    SessionState& s = *m_shared;
    if (s.runState.load() == SessionState::Running)
        disconnect(m_shared);
    else if (s.runState.load() == SessionState::Disconnecting && !s.onOwnThread())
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

bool session::isDisconnected() const { return m_shared->runState.load() == SessionState::Disconnected; }

SessionFlow session::flow() const {
    boost::lock_guard<boost::mutex> lock(m_shared->flowMutex);
    return m_shared->flow;
}

void session::start() {
    SessionState& s = *m_shared;
    int expected = SessionState::Waiting;
    if (!s.runState.compare_exchange_strong(expected, SessionState::Running)) return;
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
