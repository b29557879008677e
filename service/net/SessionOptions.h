#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "service/handlers/PacketProcessor.h"
#include "service/protocol/PacketHeader.h"

// What a session calls outside itself: the bridge's result store and the library's clean-up.
// Each does nothing until start-up gives the service's own.
struct SessionBackend {
    std::function<void(std::vector<char>&)> flushOptionResults = [](std::vector<char>&) {};
    std::function<void()> clearOptionResults = [] {};
    std::function<void()> purgeProcessingQueues = [] {};
    std::function<void()> cleanUpRecords = [] {};
    std::function<void()> clearBridge = [] {};
};

struct SessionOptions {
    std::chrono::milliseconds senderWait{1000};
    std::size_t largestWrite = 65536;
    std::chrono::milliseconds resultPollPeriod{450};
    std::chrono::milliseconds pauseBeforeCleanUp{100};
    std::chrono::milliseconds processingWait{5000};
    std::chrono::milliseconds threadWait{2000};
    std::chrono::milliseconds statsPeriod{300000};
    // Received packets held for the worker, the one it works on included. A packet read waits in
    // the receive buffer, and nothing more is read, until it fits beside them or none is held (so
    // any packet gets in); TCP holds the client back meanwhile. One packet of the largest size:
    // what the worker gets through in a fraction of a second of quotes, so that a client that
    // sends faster waits in its sends rather than its last quotes waiting here.
    std::size_t receivedBytesBound = PacketHeader::kMaxPacketSize;
    // Replies and pushed results not yet written. Above it no received packet goes to the worker
    // and nothing more is read, the worker waits and the result poller leaves the results in the
    // bridge.
    std::size_t replyBytesBound = std::size_t(64) << 20;
    PacketProcessor::Registrar registerHandlers;  // empty: the service's handlers
    SessionBackend backend;
};

// The bytes a session holds for its client, and how often it held back.
struct SessionFlow {
    std::size_t receivedBytes = 0;  // received packets posted to the worker and not yet done with
    std::size_t replyBytes = 0;     // packets queued for the sender and not yet written
    std::size_t receivedPeak = 0;
    std::size_t replyPeak = 0;
    unsigned readPauses = 0;        // packets kept back until the worker or the sender caught up
    unsigned resultPolls = 0;       // passes of the result poller
    unsigned deferredPolls = 0;     // of them, those that left the results in the bridge
};
