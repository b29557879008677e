#include "api/ResultDelivery.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "api/mqnTypes.h"
#include "engine/CBaseOptionRecord.h"
#include "engine/CGlobalSettings.h"
#include "engine/Containers.h"
#include "engine/ProcessingThread.h"

namespace mqn {
namespace {

// The turn of one option record: the next ticket to hand out (taken under the record lock)
// and the ticket whose callback may run now.
struct Turn {
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> serving{0};
};

// Index = option record index. Grown on the control thread at registration, read by any
// revaluation; a slot's Turn never moves while records live.
CAllocator<Turn*>& Turns() {
    static CAllocator<Turn*>* turns = new CAllocator<Turn*>(512);  // processing threads may outlive exit
    return *turns;
}

// Waiters sleep on a stripe shared by a few records; every pass wakes the stripe's waiters.
// Stripe locks are leaves: nothing is taken under them.
struct Stripe {
    std::mutex mutex;
    std::condition_variable turnPassed;
};
constexpr std::size_t kStripes = 64;
Stripe* Stripes() {
    static Stripe* stripes = new Stripe[kStripes];
    return stripes;
}

// Handed from the valuation (under the record lock) to the post-processing (after it) on the
// same thread, inside one CBaseOptionRecord::Update.
struct PendingResult {
    const CBaseOptionRecord* record = nullptr;
    Turn* turn = nullptr;
    std::uint64_t ticket = 0;
    MqnFullCalcMessage message{};
    int index = -1;
    long long foreignId = -1;
};
thread_local PendingResult t_pending;

Turn* TurnOf(int recordIndex) {
    Turn* turn = nullptr;
    if (recordIndex < 0 || !Turns().Get(static_cast<std::uint64_t>(recordIndex), turn))
        return nullptr;
    return turn;
}

// Runs with the record lock held exclusively: the result of this revaluation and its ticket.
void ValuationWithTicket(CBaseOptionRecord& record, const DateTime& now) {
    CBaseOptionRecord::DefaultValuation(record, now);
    PendingResult& pending = t_pending;
    pending.record = &record;
    pending.index = record.GetOptionId();
    pending.foreignId = record.GetForeignID();
    record.GetCalcMessage(pending.message);
    pending.turn = TurnOf(pending.index);
    pending.ticket = pending.turn ? pending.turn->next.fetch_add(1) : 0;
}

// Passes the turn on when the delivery ends, however it ends.
class TurnHolder {
public:
    TurnHolder(Turn* turn, std::uint64_t ticket, int index) : m_turn(turn), m_ticket(ticket) {
        if (!m_turn)
            return;
        m_stripe = &Stripes()[static_cast<std::size_t>(index) % kStripes];
        if (m_turn->serving.load() == m_ticket)
            return;
        std::unique_lock<std::mutex> lock(m_stripe->mutex);
        m_stripe->turnPassed.wait(lock, [this] { return m_turn->serving.load() == m_ticket; });
    }
    ~TurnHolder() {
        if (!m_turn)
            return;
        {
            std::lock_guard<std::mutex> lock(m_stripe->mutex);
            m_turn->serving.store(m_ticket + 1);
        }
        m_stripe->turnPassed.notify_all();
    }
    TurnHolder(const TurnHolder&) = delete;
    TurnHolder& operator=(const TurnHolder&) = delete;

private:
    Turn* m_turn;
    std::uint64_t m_ticket;
    Stripe* m_stripe = nullptr;
};

// After the record lock: this revaluation's own result, in its turn.
void DeliverInTurn(CBaseOptionRecord* record) {
    const PendingResult pending = t_pending;
    t_pending.record = nullptr;
    if (!record || pending.record != record) {
        // No valuation ran in this Update (it cannot happen today): the record's current values.
        OptionPostProcess(record);
        return;
    }
    TurnHolder turn(pending.turn, pending.ticket, pending.index);
    if (const MqnResultCallback callback = g_ClientCallback.load())
        callback(&pending.message, 12, pending.index, pending.foreignId);
}

}  // namespace

void InstallOrderedResults() {
    CBaseOptionRecord::s_pfValuation.store(&ValuationWithTicket);
    CGlobalSettings::pfOptionPostProcess.store(&DeliverInTurn);
}

void PrepareResultOrder(int recordIndex) {
    if (recordIndex < 0)
        return;
    CAllocator<Turn*>& turns = Turns();
    while (turns.Count() <= static_cast<std::uint64_t>(recordIndex)) {
        Turn* turn = new (std::nothrow) Turn;
        if (!turn)
            return;  // the record then delivers unordered
        if (turns.Push(turn) == CAllocator<Turn*>::kInvalidIndex) {
            delete turn;
            return;
        }
    }
}

void ResetResultOrder() {
    CAllocator<Turn*>& turns = Turns();
    const std::uint64_t count = turns.Count();
    for (std::uint64_t i = 0; i < count; ++i) {
        Turn* turn = nullptr;
        if (turns.Get(i, turn))
            delete turn;
    }
    turns.Clear();
}

}  // namespace mqn
