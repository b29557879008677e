#pragma once
// Results of one option reach the result callback in the order of its revaluations. Successive
// quotes of an option are revalued on different processing threads one after the other (its
// record lock), but each callback runs after that lock is released, so a newer result could
// overtake an older one and the caller, which keeps the latest result per option, would keep a
// stale one. Each revaluation therefore takes a ticket under the record lock, together with its
// own result; after the lock it waits until the previous ticket's callback has returned, calls
// its own and passes the turn on, also when the callback throws or none is set. The waiting
// thread holds no library lock, so this cannot deadlock.

namespace mqn {

// Points the revaluation and its post-processing at the ordered delivery (initialisation).
void InstallOrderedResults();
// Makes the option record of this index take tickets; control thread, after a registration.
void PrepareResultOrder(int recordIndex);
// Forgets every record's turn; after a clean-up, when no revaluation runs or is queued.
void ResetResultOrder();

}  // namespace mqn
