#ifndef BASE_WAKE_SIGNAL_H_
#define BASE_WAKE_SIGNAL_H_

#include <windows.h>

#include "base/scoped_handle.h"

namespace base {

// Wakes one waiting thread, like an auto-reset event: a signal given while
// nobody waits is kept for the next wait.
//
// Where the system offers WaitOnAddress (Windows 8 and later, and Wine) the
// signal is a word in memory, woken without a kernel object: under Wine
// every signal of a kernel object is a round trip to the Wine server (tens
// of microseconds, measured), a woken address a few microseconds. Elsewhere
// (Windows XP to 7, where events are cheap) it is an auto-reset event.
class WakeSignal {
 public:
  enum Mechanism { kBestAvailable, kEventOnly };
  // kEventOnly takes the Windows XP road wherever the program runs (tests).
  explicit WakeSignal(Mechanism mechanism = kBestAvailable);
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread.
  void Signal();
  // The one waiting thread. Returns after a signal (also one given before
  // the call), after |timeout_ms| (INFINITE: never), or now and then without
  // either: callers check their condition again after every return.
  void Wait(DWORD timeout_ms);

 private:
  typedef BOOL(WINAPI* WaitOnAddressFn)(volatile VOID*, PVOID, SIZE_T, DWORD);
  typedef VOID(WINAPI* WakeByAddressFn)(PVOID);

  WaitOnAddressFn wait_on_address_;
  WakeByAddressFn wake_by_address_;
  volatile LONG signalled_;
  win::ScopedHandle event_;  // only without WaitOnAddress
};

}  // namespace base

#endif  // BASE_WAKE_SIGNAL_H_
