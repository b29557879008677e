/*
 * Stops a request that has run past its time limit. The check that first finds the end passed
 * raises a flag, and the request's other threads throw at their next tick.
 */
#include "service/calc/Deadline.h"

#include <utility>

Deadline::Deadline(std::string what, Clock::duration limit)
    : m_what(std::move(what)), m_limit(limit), m_end(Clock::now() + limit) {}

void Deadline::throwIfAbandoned() const {
    if (abandoned()) abandon();
}

void Deadline::check() {
    if (!abandoned() && Clock::now() < m_end) return;
    m_abandoned.store(true, std::memory_order_relaxed);
    abandon();
}

void Deadline::abandon() const {
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(m_limit).count();
    std::string text = m_what + " abandoned after " + work::seconds(static_cast<work::Nanos>(limit)) + " s";
    if (m_estimate) text += ", its work estimated at " + work::seconds(m_estimate) + " s";
    throw CalculationAbandoned(text);
}

std::function<void()> Deadline::carried(std::function<void()> job) {
    // Read on the calling thread, before the job leaves it: a new thread starts with no deadline,
    // so reading it there would find null.
    Deadline* deadline = current();
    return [deadline, job = std::move(job)] {
        DeadlineScope scope(deadline);
        job();
    };
}

DeadlineScope::DeadlineScope(Deadline* deadline) : m_previous(Deadline::carriedHere()) {
    Deadline::carriedHere() = Deadline::Carried{deadline, 0};
}

DeadlineScope::~DeadlineScope() { Deadline::carriedHere() = m_previous; }
