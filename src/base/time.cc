#include "base/time.h"

#include <windows.h>

#include <string.h>

#include "base/local_time_cache.h"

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

LocalTimeCache g_local_time;

}  // namespace

void LocalTimeCache::ConvertAndRemember(const FILETIME& utc, uint32_t second, SYSTEMTIME* local) {
  FILETIME converted;
  if (!::FileTimeToLocalFileTime(&utc, &converted) ||
      !::FileTimeToSystemTime(&converted, local)) {
    ::GetLocalTime(local);
    return;
  }
  const int64_t ticks = static_cast<int64_t>(TicksOf(converted) - TicksOf(utc));
  // Not an offset the system keeps, or a second that cannot be told from
  // the mark: nothing to remember.
  if (ticks % static_cast<int64_t>(kTicksPerMinute) != 0 || second == kNoSecond) return;
  SYSTEMTIME start = *local;
  start.wMilliseconds = 0;
  Remember(second, start);
}

void LocalTimeCache::Remember(uint32_t second, const SYSTEMTIME& start) {
  static_assert(sizeof(SYSTEMTIME) == sizeof(words_), "a date is two words");
  uint64_t words[2];
  ::memcpy(words, &start, sizeof(words));
  AutoSpinLock hold(writer_);
  // Threads that all missed at the start of a second would each make the
  // others' reads fail again.
  if (second_.load(std::memory_order_relaxed) == second) return;
  const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  second_.store(second, std::memory_order_relaxed);
  words_[0].store(words[0], std::memory_order_relaxed);
  words_[1].store(words[1], std::memory_order_relaxed);
  sequence_.store(sequence + 2, std::memory_order_release);
}

void LocalTimeNow(SYSTEMTIME* local) {
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  g_local_time.LocalTimeOf(utc, local);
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
