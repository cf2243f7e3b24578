// Small synchronisation pieces: the message loop's wake-up (no signal is
// lost, a wait ends by itself), the spin lock (mutual exclusion) and the
// local time of several threads with its remembered zone offset.
#include <stdlib.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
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

uint64_t Ticks(const SYSTEMTIME& time) {
  FILETIME file;
  EXPECT_TRUE(::SystemTimeToFileTime(&time, &file));
  return (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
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
