/*
 * A mutual-exclusion lock over a Windows critical section, with two scope guards: AutoLock takes
 * the lock for the guard's lifetime, and AutoUnlock does the reverse, releasing the lock and
 * taking it back when the guard goes.
 */
#ifndef BASE_LOCK_H_
#define BASE_LOCK_H_

#include <windows.h>

namespace base {

// A plain mutual-exclusion lock. Callers never take it twice on one thread.
class Lock {
 public:
  Lock() { ::InitializeCriticalSection(&cs_); }
  ~Lock() { ::DeleteCriticalSection(&cs_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() { ::EnterCriticalSection(&cs_); }
  void Release() { ::LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

class AutoUnlock {
 public:
  // Only valid while the calling thread holds |lock|.
  explicit AutoUnlock(Lock& lock) : lock_(lock) { lock_.Release(); }
  ~AutoUnlock() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // BASE_LOCK_H_
