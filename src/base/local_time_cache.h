#ifndef BASE_LOCAL_TIME_CACHE_H_
#define BASE_LOCAL_TIME_CACHE_H_

#include <stdint.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "base/spin_lock.h"

namespace base {

// The local date and time of one second of system time, kept for readers
// on many threads that read it without a lock (LocalTimeNow). Zone offsets
// are whole minutes, so each second of system time is one whole second of
// local time: within the second only the milliseconds change.
//
// Read as a sequence lock: a writer makes the sequence odd, changes the
// second and the words, and makes it even again. A reader takes the words
// only when the sequence was even and the same before and after it read
// them. The second alone could not tell: two writers that store seconds
// S+1 and S one after the other leave S behind, while a reader between
// them has seen S+1's words.
class LocalTimeCache {
 public:
  // The points between the reader's loads, where a test may run writers.
  enum SeamPoint { kBeforeWords, kBetweenWords, kAfterWords };
  struct NoSeam {
    void operator()(SeamPoint) const {}
  };

  constexpr LocalTimeCache() : sequence_(0), second_(kNoSecond), words_{} {}
  LocalTimeCache(const LocalTimeCache&) = delete;
  LocalTimeCache& operator=(const LocalTimeCache&) = delete;

  // The local time of the system time |utc|: from the kept second when it
  // is |utc|'s and could be read whole, else converted by the system and
  // kept.
  template <class Seam = NoSeam>
  void LocalTimeOf(const FILETIME& utc, SYSTEMTIME* local, Seam seam = Seam()) {
    const uint64_t ticks = TicksOf(utc);
    const uint32_t second = static_cast<uint32_t>(ticks / kTicksPerSecond);
    if (Find(second, local, seam)) {
      local->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / kTicksPerMs);
      return;
    }
    ConvertAndRemember(utc, second, local);
  }

 private:
  static const uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
  static const uint64_t kTicksPerMs = 10000;
  static const uint64_t kTicksPerMinute = 60 * kTicksPerSecond;
  // Never kept, so that it marks "nothing kept yet".
  static const uint32_t kNoSecond = 0xFFFFFFFF;

  static uint64_t TicksOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  }

  // True, with |local| set to the kept date and time (milliseconds 0), when
  // the cache holds |second| and no writer changed it during the read.
  template <class Seam>
  bool Find(uint32_t second, SYSTEMTIME* local, Seam& seam) const {
    const uint32_t begun = sequence_.load(std::memory_order_acquire);
    if ((begun & 1) != 0 || second_.load(std::memory_order_relaxed) != second) return false;
    seam(kBeforeWords);
    uint64_t words[2];
    words[0] = words_[0].load(std::memory_order_relaxed);
    seam(kBetweenWords);
    words[1] = words_[1].load(std::memory_order_relaxed);
    seam(kAfterWords);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != begun) return false;
    ::memcpy(local, words, sizeof(words));
    return true;
  }

  // Asks the system for the local time of |utc| and keeps it for |second|
  // when the zone's offset is one the system keeps.
  void ConvertAndRemember(const FILETIME& utc, uint32_t second, SYSTEMTIME* local);
  void Remember(uint32_t second, const SYSTEMTIME& start);

  std::atomic<uint32_t> sequence_;  // odd while a writer changes the rest
  std::atomic<uint32_t> second_;    // low 32 bits of the seconds since 1601
  std::atomic<uint64_t> words_[2];  // the SYSTEMTIME, milliseconds 0
  SpinLock writer_;
};

}  // namespace base

#endif  // BASE_LOCAL_TIME_CACHE_H_
