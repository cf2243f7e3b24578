#include "base/time.h"

#include <windows.h>

#include <atomic>

#include "base/spin_lock.h"

namespace base {

namespace {

// Fixed when the system starts, so asked once; 0 without a counter.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    return ::QueryPerformanceFrequency(&value) && value.QuadPart > 0 ? value.QuadPart : 0;
  }();
  return frequency;
}

uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

const uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
const int64_t kTicksPerMinute = 60 * static_cast<int64_t>(kTicksPerSecond);
const uint32_t kNoSecond = 0xFFFFFFFF;

// The zone offset (whole minutes, as the system keeps it) that was valid in
// the second |g_offset_second| of system time (the low 32 bits of the
// seconds since 1601). Read without a lock: the second, the offset, the
// second again; a writer marks the pair invalid while it changes it.
std::atomic<uint32_t> g_offset_second(kNoSecond);
std::atomic<int32_t> g_offset_minutes(0);
SpinLock g_offset_writer;

}  // namespace

void LocalTimeNow(SYSTEMTIME* local) {
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  const uint64_t now = FromFileTime(utc);
  const uint32_t second = static_cast<uint32_t>(now / kTicksPerSecond);

  const uint32_t seen = g_offset_second.load(std::memory_order_acquire);
  int64_t offset = g_offset_minutes.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (seen != second || g_offset_second.load(std::memory_order_relaxed) != second) {
    FILETIME converted;
    if (!::FileTimeToLocalFileTime(&utc, &converted)) {
      ::GetLocalTime(local);
      return;
    }
    const int64_t ticks = static_cast<int64_t>(FromFileTime(converted) - now);
    if (ticks % kTicksPerMinute != 0) {
      // Not an offset the system keeps; nothing to remember.
      ::GetLocalTime(local);
      return;
    }
    offset = ticks / kTicksPerMinute;
    if (second != kNoSecond) {
      AutoSpinLock hold(g_offset_writer);
      g_offset_second.store(kNoSecond, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_release);
      g_offset_minutes.store(static_cast<int32_t>(offset), std::memory_order_relaxed);
      g_offset_second.store(second, std::memory_order_release);
    }
  }
  const FILETIME shifted = ToFileTime(now + offset * kTicksPerMinute);
  if (!::FileTimeToSystemTime(&shifted, local)) ::GetLocalTime(local);
}

int64_t MonotonicNowUs() {
  const int64_t f = CounterFrequency();
  LARGE_INTEGER counter;
  if (f == 0 || !::QueryPerformanceCounter(&counter))
    return static_cast<int64_t>(::GetTickCount()) * 1000;
  // Split the division so that counter * 10^6 cannot overflow.
  const int64_t c = counter.QuadPart;
  return (c / f) * 1000000 + (c % f) * 1000000 / f;
}

}  // namespace base
