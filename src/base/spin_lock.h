#ifndef BASE_SPIN_LOCK_H_
#define BASE_SPIN_LOCK_H_

#include <windows.h>

namespace base {

// A lock for sections of a few hundred instructions that many threads enter
// at once. A waiter spins briefly, then gives up its time slice, and only
// after a long while sleeps: under Wine a contended critical section hands
// over through a futex wake and a reschedule per entry, several
// microseconds each, and a sleep costs a millisecond. The sleep is there
// for a holder of lower priority, which giving up the time slice alone
// does not let run. Not re-entrant; never hold it across a call that may
// block or fault in fresh memory.
class SpinLock {
 public:
  SpinLock() : held_(0) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Acquire() {
    for (unsigned spins = 0;; ++spins) {
      if (held_ == 0 && ::InterlockedCompareExchange(&held_, 1, 0) == 0) return;
      if (spins < 64)
        YieldProcessor();
      else if (spins < 4096)
        ::SwitchToThread();
      else
        ::Sleep(1);
    }
  }
  void Release() { ::InterlockedExchange(&held_, 0); }

 private:
  volatile LONG held_;
};

class AutoSpinLock {
 public:
  explicit AutoSpinLock(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoSpinLock() { lock_.Release(); }
  AutoSpinLock(const AutoSpinLock&) = delete;
  AutoSpinLock& operator=(const AutoSpinLock&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace base

#endif  // BASE_SPIN_LOCK_H_
