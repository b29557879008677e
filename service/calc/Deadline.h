#pragma once
// The backstop behind the work bounds: a request still computing past its deadline is abandoned.
// Its work counts itself (Deadline::tick, about once a valuation) on every thread that carries
// the request's deadline; every few hundred ticks the steady clock is read.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "service/calc/WorkBound.h"

// A computation that ran past its deadline. The request is not answered; its reason is logged.
class CalculationAbandoned : public CalculationRefused {
public:
    using CalculationRefused::CalculationRefused;
};

class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kTicksPerCheck = 256;

    // From now. `what` names the request in the log ("risk table abandoned after 10 s").
    Deadline(std::string what, Clock::duration limit);
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // What the work bound estimated, for the log line.
    void setEstimate(work::Nanos estimate) { m_estimate = estimate; }

    // True once a thread of the request gave up; every later tick of the others gives up too.
    bool abandoned() const { return m_abandoned.load(std::memory_order_relaxed); }
    // Throws CalculationAbandoned when a thread of the request gave up.
    void throwIfAbandoned() const;

    // The deadline carried by this thread, or null.
    static Deadline* current();
    // `units` of work done on this thread; every kTicksPerCheck units, and once the request has
    // been abandoned, the deadline is checked, and past it CalculationAbandoned is thrown.
    // Nothing on a thread without a deadline.
    static void tick(unsigned units = 1);
    // The job, run on any thread, carries the deadline this thread carries now.
    static std::function<void()> carried(std::function<void()> job);

private:
    friend class DeadlineScope;
    struct Carried {
        Deadline* deadline = nullptr;
        unsigned units = 0;
    };
    static Carried& carriedHere();
    void check();
    [[noreturn]] void abandon() const;

    std::string m_what;
    Clock::duration m_limit;
    Clock::time_point m_end;
    work::Nanos m_estimate = 0;
    std::atomic<bool> m_abandoned{false};
};

// This thread carries the deadline (none for null) while the scope lasts.
class DeadlineScope {
public:
    explicit DeadlineScope(Deadline* deadline);
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    Deadline::Carried m_previous;
};

inline Deadline::Carried& Deadline::carriedHere() {
    thread_local Carried carried;
    return carried;
}

inline Deadline* Deadline::current() { return carriedHere().deadline; }

inline void Deadline::tick(unsigned units) {
    Carried& c = carriedHere();
    if (!c.deadline) return;
    c.units += units;
    if (c.units < kTicksPerCheck && !c.deadline->abandoned()) return;
    c.units = 0;
    c.deadline->check();
}
