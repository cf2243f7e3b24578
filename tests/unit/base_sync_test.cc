// Small synchronisation pieces: the message loop's wake-up (no signal is
// lost, a wait ends by itself), the spin lock (mutual exclusion) and the
// local time of several threads with its kept second.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/local_time_cache.h"
#include "base/spin_lock.h"
#include "base/thread.h"
#include "base/time.h"
#include "base/wake_signal.h"
#include "gtest/gtest.h"
#include "support/test_util.h"

namespace {

using testing_support::WaitUntil;

// Both roads: the address wait of newer systems and the event of XP.
class WakeSignalTest : public ::testing::TestWithParam<base::WakeSignal::Mechanism> {};
INSTANTIATE_TEST_SUITE_P(Mechanisms, WakeSignalTest,
                         ::testing::Values(base::WakeSignal::kBestAvailable,
                                           base::WakeSignal::kEventOnly));

TEST_P(WakeSignalTest, SignalGivenBeforeTheWaitIsKept) {
  base::WakeSignal signal(GetParam());
  signal.Signal();
  volatile LONG returned = 0;
  base::Thread waiter("waiter");
  ASSERT_TRUE(waiter.Start());
  waiter.message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
    signal.Wait(INFINITE);
    ::InterlockedExchange(&returned, 1);
  }));
  EXPECT_TRUE(WaitUntil([&] { return returned == 1; }));
  waiter.Stop();
}

TEST_P(WakeSignalTest, SignalWakesAWaitingThread) {
  base::WakeSignal signal(GetParam());
  volatile LONG go = 0, done = 0;
  base::Thread waiter("waiter");
  ASSERT_TRUE(waiter.Start());
  waiter.message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
    // Spurious returns are allowed: wait until the condition holds.
    while (!go) signal.Wait(INFINITE);
    ::InterlockedExchange(&done, 1);
  }));
  ::Sleep(50);
  EXPECT_EQ(0, done);
  ::InterlockedExchange(&go, 1);
  signal.Signal();
  EXPECT_TRUE(WaitUntil([&] { return done == 1; }));
  waiter.Stop();
}

TEST_P(WakeSignalTest, WaitEndsAfterItsTimeout) {
  base::WakeSignal signal(GetParam());
  volatile LONG returned = 0;
  base::Thread waiter("waiter");
  ASSERT_TRUE(waiter.Start());
  waiter.message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
    signal.Wait(20);
    ::InterlockedExchange(&returned, 1);
  }));
  EXPECT_TRUE(WaitUntil([&] { return returned == 1; }));
  waiter.Stop();
}

TEST(SpinLock, ExcludesOtherThreads) {
  base::SpinLock lock;
  // Not atomic on purpose: lost updates would show a missing exclusion.
  volatile long counter = 0;
  volatile LONG go = 0, ready = 0;
  const int kThreads = 4, kRounds = 200000;
  std::vector<std::unique_ptr<base::Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(new base::Thread("counting"));
    ASSERT_TRUE(threads.back()->Start());
    threads.back()->message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
      // All at once, or thread start-up would keep them apart.
      ::InterlockedIncrement(&ready);
      while (!go) YieldProcessor();
      for (int n = 0; n < kRounds; ++n) {
        base::AutoSpinLock hold(lock);
        counter = counter + 1;
      }
    }));
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ready == kThreads; }));
  ::InterlockedExchange(&go, 1);
  for (auto& thread : threads) thread->Stop();
  EXPECT_EQ(kThreads * kRounds, counter);
}

uint64_t Ticks(const FILETIME& file) {
  return (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

uint64_t Ticks(const SYSTEMTIME& time) {
  FILETIME file;
  EXPECT_TRUE(::SystemTimeToFileTime(&time, &file));
  return Ticks(file);
}

std::string Text(const SYSTEMTIME& t) {
  char text[64];
  snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u day %u", t.wYear, t.wMonth,
           t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return text;
}

FILETIME FileTimeOf(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// Writers that run between the reader's loads: one stores the next second,
// then a late one stores the reader's second again, so the kept second is
// the reader's own before and after its read. Whatever words it saw, the
// reader must answer the local time of its own moment.
TEST(LocalTime, KeptSecondIsTakenOnlyWhenReadWhole) {
  using Cache = base::LocalTimeCache;
  const int kNone = -1;
  struct Case {
    const char* name;
    WORD year, month, day, hour, minute, second, ms;  // local time of the read
    int next_at, back_at;                             // where the writers run
  } cases[] = {
      {"undisturbed", 2026, 12, 17, 20, 24, 2, 211, kNone, kNone},
      {"whole words of the next second", 2026, 12, 17, 20, 24, 2, 211, Cache::kBeforeWords,
       Cache::kAfterWords},
      {"torn before midnight", 2026, 12, 17, 23, 59, 59, 15, Cache::kBetweenWords,
       Cache::kAfterWords},
      {"torn at New Year", 2026, 12, 31, 23, 59, 59, 15, Cache::kBetweenWords,
       Cache::kAfterWords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SYSTEMTIME wanted_local = {c.year, c.month, 0, c.day, c.hour, c.minute, c.second, c.ms};
    FILETIME local_file, utc;
    ASSERT_TRUE(::SystemTimeToFileTime(&wanted_local, &local_file));
    ASSERT_TRUE(::LocalFileTimeToFileTime(&local_file, &utc));
    const uint64_t ticks = Ticks(utc);
    FILETIME expected_file;
    SYSTEMTIME expected;
    ASSERT_TRUE(::FileTimeToLocalFileTime(&utc, &expected_file));
    ASSERT_TRUE(::FileTimeToSystemTime(&expected_file, &expected));

    Cache cache;
    SYSTEMTIME scratch;
    cache.LocalTimeOf(FileTimeOf(ticks - c.ms * 10000ULL), &scratch);  // keeps the second
    int seam_calls = 0;
    auto seam = [&](Cache::SeamPoint point) {
      ++seam_calls;
      if (point == c.next_at) cache.LocalTimeOf(FileTimeOf(ticks + 10000000), &scratch);
      if (point == c.back_at) cache.LocalTimeOf(FileTimeOf(ticks + 10000), &scratch);
    };
    SYSTEMTIME got;
    cache.LocalTimeOf(utc, &got, seam);
    EXPECT_EQ(3, seam_calls) << "the kept second was not read";
    EXPECT_EQ(Text(expected), Text(got));
  }
}

// Four threads over more than two seconds (so the remembered offset is
// taken anew): every answer lies between GetLocalTime before and after it.
// Also run under a zone 5:45 ahead of UTC (the ".zone" cases), where a
// wrong offset could not hide.
TEST(LocalTime, AgreesWithGetLocalTimeOnEveryThread) {
  const int kThreads = 4;
  volatile LONG go = 0;
  std::vector<int> outside(kThreads, 0), calls(kThreads, 0);
  std::vector<std::unique_ptr<base::Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(new base::Thread("clock"));
    ASSERT_TRUE(threads.back()->Start());
    threads.back()->message_loop()->PostTask(FROM_HERE, base::MakeClosure([&, t] {
      while (!go) YieldProcessor();
      const double end = testing_support::NowMs() + 2500;
      while (testing_support::NowMs() < end) {
        SYSTEMTIME before, now, after;
        ::GetLocalTime(&before);
        base::LocalTimeNow(&now);
        ::GetLocalTime(&after);
        if (Ticks(now) < Ticks(before) || Ticks(now) > Ticks(after)) ++outside[t];
        ++calls[t];
      }
    }));
  }
  ::InterlockedExchange(&go, 1);
  for (auto& thread : threads) thread->Stop();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, outside[t]) << "of " << calls[t] << " calls on thread " << t;
    EXPECT_GT(calls[t], 100) << t;
  }
  const char* zone = ::getenv("TZ");
  if (zone && std::string(zone) == "NPT-5:45") {
    SYSTEMTIME utc, local;
    ::GetSystemTime(&utc);
    base::LocalTimeNow(&local);
    const double minutes = (static_cast<double>(Ticks(local)) - Ticks(utc)) / 600000000.0;
    EXPECT_NEAR(345.0, minutes, 0.1) << "the zone of the .zone run";
  }
}

}  // namespace
