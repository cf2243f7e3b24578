#ifndef BASE_SPIN_LOCK_H_
#define BASE_SPIN_LOCK_H_

#include <windows.h>

#include <atomic>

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
  constexpr SpinLock() : held_(0) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Acquire() {
    for (unsigned spins = 0;; ++spins) {
      if (held_.load(std::memory_order_relaxed) == 0 &&
          held_.exchange(1, std::memory_order_acquire) == 0)
        return;
      if (spins < 64)
        YieldProcessor();
      else if (spins < 4096)
        ::SwitchToThread();
      else
        ::Sleep(1);
    }
  }
  // A plain store: the holder does not wait for its writes to reach the
  // other processors.
  void Release() { held_.store(0, std::memory_order_release); }

 private:
  std::atomic<LONG> held_;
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
