#include "base/time.h"

#include <windows.h>

#include <string.h>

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

const uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
const uint64_t kTicksPerMs = 10000;
const int64_t kTicksPerMinute = 60 * static_cast<int64_t>(kTicksPerSecond);
const uint32_t kNoSecond = 0xFFFFFFFF;

// The local date and time (milliseconds 0) of the second |g_date_second|
// of system time (the low 32 bits of the seconds since 1601), as two words.
// Zone offsets are whole minutes, so each second of system time is one
// whole second of local time. Read without a lock: the second, the words,
// the second again; a writer marks them invalid while it changes them.
std::atomic<uint32_t> g_date_second(kNoSecond);
std::atomic<uint64_t> g_date_words[2];
SpinLock g_date_writer;

static_assert(sizeof(SYSTEMTIME) == sizeof(g_date_words), "a date is two words");

// The local time of |utc| from the system, remembered for its second when
// the zone's offset is one the system keeps.
void ConvertAndRemember(const FILETIME& utc, uint32_t second, SYSTEMTIME* local) {
  FILETIME converted;
  if (!::FileTimeToLocalFileTime(&utc, &converted) ||
      !::FileTimeToSystemTime(&converted, local)) {
    ::GetLocalTime(local);
    return;
  }
  const int64_t ticks = static_cast<int64_t>(FromFileTime(converted) - FromFileTime(utc));
  // Not an offset the system keeps, or a second that cannot be told from
  // the mark: nothing to remember.
  if (ticks % kTicksPerMinute != 0 || second == kNoSecond) return;
  SYSTEMTIME start = *local;
  start.wMilliseconds = 0;
  uint64_t words[2];
  ::memcpy(words, &start, sizeof(words));
  AutoSpinLock hold(g_date_writer);
  g_date_second.store(kNoSecond, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  g_date_words[0].store(words[0], std::memory_order_relaxed);
  g_date_words[1].store(words[1], std::memory_order_relaxed);
  g_date_second.store(second, std::memory_order_release);
}

}  // namespace

void LocalTimeNow(SYSTEMTIME* local) {
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  const uint64_t now = FromFileTime(utc);
  const uint32_t second = static_cast<uint32_t>(now / kTicksPerSecond);

  if (g_date_second.load(std::memory_order_acquire) == second) {
    uint64_t words[2];
    words[0] = g_date_words[0].load(std::memory_order_relaxed);
    words[1] = g_date_words[1].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_date_second.load(std::memory_order_relaxed) == second) {
      ::memcpy(local, words, sizeof(words));
      local->wMilliseconds = static_cast<WORD>(now % kTicksPerSecond / kTicksPerMs);
      return;
    }
  }
  ConvertAndRemember(utc, second, local);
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
