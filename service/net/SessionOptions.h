#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "service/handlers/PacketProcessor.h"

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
    // Above either bound the session reads nothing more (TCP holds the client back); above the
    // reply bound the worker also waits and the result poller leaves the results in the bridge.
    std::size_t receivedBytesBound = std::size_t(64) << 20;  // received packets waiting for the worker
    std::size_t replyBytesBound = std::size_t(64) << 20;     // replies and pushed results not yet written
    PacketProcessor::Registrar registerHandlers;  // empty: the service's handlers
    SessionBackend backend;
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
