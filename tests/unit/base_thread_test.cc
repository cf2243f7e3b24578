// The platform layer: thread, message loop, closures, at-exit manager.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/callback.h"
#include "base/lock.h"
#include "base/thread.h"
#include "gtest/gtest.h"
#include "support/test_util.h"

namespace {

using testing_support::NowMs;
using testing_support::WaitUntil;

// Records the order in which tasks ran, from any thread.
class Journal {
 public:
  // Takes the lock so that tasks on worker threads and the test thread can add at the same moment;
  // entries keep the order in which the lock was granted.
  void Add(const std::string& entry) {
    base::AutoLock hold(lock_);
    entries_.push_back(entry);
  }
  // Returns a copy made under the lock, so the test can compare it while the worker may still be
  // adding.
  std::vector<std::string> entries() {
    base::AutoLock hold(lock_);
    return entries_;
  }

 private:
  base::Lock lock_;
  std::vector<std::string> entries_;
};

// Counts its own destruction, to see when closures let go of it.
class Probe : public base::RefCountedThreadSafe<Probe> {
 public:
  // The counter behind |destroyed| must outlive the probe, since the destructor increments it.
  explicit Probe(volatile LONG* destroyed) : destroyed_(destroyed) {}
  void Record(Journal* journal, std::string entry) { journal->Add(entry); }

 private:
  // Lets the reference-counting base call the private destructor, so a Probe ends only when its
  // last reference goes.
  friend class base::RefCountedThreadSafe<Probe>;
  ~Probe() { ::InterlockedIncrement(destroyed_); }
  volatile LONG* destroyed_;
};

// The closure keeps the journal pointer and its own copy of |entry|; the journal must outlive the
// task.
base::Closure AddEntry(Journal* journal, const std::string& entry) {
  return base::MakeClosure([journal, entry] { journal->Add(entry); });
}

TEST(BaseThread, LoopExistsOnlyWhileRunning) {
  base::Thread thread("worker");
  EXPECT_EQ(nullptr, thread.message_loop());
  EXPECT_EQ(0u, thread.thread_id());
  thread.Stop();  // never started: returns at once

  ASSERT_TRUE(thread.Start());
  ASSERT_NE(nullptr, thread.message_loop());
  EXPECT_NE(0u, thread.thread_id());
  EXPECT_FALSE(thread.Start());  // already running

  DWORD ran_on = 0;
  base::MessageLoop* seen_loop = nullptr;
  // Manual-reset and initially clear; the task sets it after its writes, so ran_on and seen_loop
  // can be read once the wait returns.
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread.message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
    ran_on = ::GetCurrentThreadId();
    seen_loop = base::MessageLoop::current();
    ::SetEvent(done);
  }));
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(done, 10000));
  ::CloseHandle(done);
  EXPECT_EQ(thread.thread_id(), ran_on);
  EXPECT_EQ(thread.message_loop(), seen_loop);
  // The test thread has no loop of its own; only the worker's task sees one as current.
  EXPECT_EQ(nullptr, base::MessageLoop::current());

  thread.Stop();
  EXPECT_EQ(nullptr, thread.message_loop());
  EXPECT_EQ(0u, thread.thread_id());
  thread.Stop();  // harmless twice
}

TEST(BaseThread, TasksRunInTheOrderTheyBecomeDue) {
  Journal journal;
  base::Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  base::MessageLoop* loop = thread.message_loop();
  // Hold the loop so that everything below is queued before any of it runs.
  HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  loop->PostTask(FROM_HERE,
                 base::MakeClosure([gate] { ::WaitForSingleObject(gate, 10000); }));
  loop->PostDelayedTask(FROM_HERE, AddEntry(&journal, "late-1"), 150);
  loop->PostTask(FROM_HERE, AddEntry(&journal, "a"));
  loop->PostDelayedTask(FROM_HERE, AddEntry(&journal, "late-2"), 150);
  loop->PostDelayedTask(FROM_HERE, AddEntry(&journal, "soon"), 50);
  loop->PostTask(FROM_HERE, AddEntry(&journal, "b"));
  ::SetEvent(gate);
  // All five must have run before Stop, which would discard delayed tasks that are not yet due.
  ASSERT_TRUE(WaitUntil([&] { return journal.entries().size() == 5; }));
  thread.Stop();
  ::CloseHandle(gate);
  // Undelayed tasks first in posting order, then "soon" at 50 ms, then the two 150 ms tasks in the
  // order they were posted.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "soon", "late-1", "late-2"}),
            journal.entries());
}

TEST(BaseThread, DelayedTaskRunsNoEarlierThanItsDelay) {
  base::Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  // Zero means the task has not run yet; the worker writes it while WaitUntil polls it on this
  // thread.
  volatile double ran_at = 0;
  const double posted_at = NowMs();
  thread.message_loop()->PostDelayedTask(
      FROM_HERE, base::MakeClosure([&] { ran_at = NowMs(); }), 200);
  ASSERT_TRUE(WaitUntil([&] { return ran_at != 0; }));
  thread.Stop();
  EXPECT_GE(ran_at - posted_at, 199.0);
}

TEST(BaseThread, StopRunsDueTasksAndDiscardsTheOthers) {
  Journal journal;
  volatile LONG destroyed = 0;
  Probe* probe = new Probe(&destroyed);
  // |keep| holds the test's own reference; Bind is given the raw pointer, and the later HasOneRef
  // check shows that the closures' references are gone.
  base::scoped_refptr<Probe> keep(probe);
  base::Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  base::MessageLoop* loop = thread.message_loop();
  loop->PostTask(FROM_HERE, base::MakeClosure([] { ::Sleep(300); }));
  loop->PostTask(FROM_HERE, base::Bind(&Probe::Record, probe, &journal,
                                       std::string("queued")));
  // Due while the first task still sleeps: it has to run before the end.
  loop->PostDelayedTask(FROM_HERE,
                        base::Bind(&Probe::Record, probe, &journal,
                                   std::string("due-during-stop")),
                        50);
  // Not due for a minute: discarded, and its reference released.
  loop->PostDelayedTask(FROM_HERE,
                        base::Bind(&Probe::Record, probe, &journal,
                                   std::string("never")),
                        60000);
  const double stop_began = NowMs();
  thread.Stop();
  // Stop must not wait out the 60-second delay of the discarded task.
  EXPECT_LT(NowMs() - stop_began, 30000.0);
  EXPECT_EQ((std::vector<std::string>{"queued", "due-during-stop"}),
            journal.entries());
  // Every closure, whether it ran or was discarded, has let go of the probe by now.
  EXPECT_TRUE(probe->HasOneRef());
  keep = nullptr;
  EXPECT_EQ(1, destroyed);
}

TEST(BaseThread, DeletingARunningThreadStopsItAfterQueuedWork) {
  Journal journal;
  std::unique_ptr<base::Thread> thread(new base::Thread("worker"));
  ASSERT_TRUE(thread->Start());
  // Opened before the reset, because thread_id() is 0 once the thread is gone; SYNCHRONIZE access
  // makes the handle waitable.
  HANDLE handle = ::OpenThread(SYNCHRONIZE, FALSE, thread->thread_id());
  ASSERT_NE(nullptr, handle);
  thread->message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
    ::Sleep(100);
    journal.Add("ran");
  }));
  // The destructor must run the queued 100 ms task and end the OS thread before it returns.
  thread.reset();
  EXPECT_EQ(std::vector<std::string>{"ran"}, journal.entries());
  // A timeout of 0 checks that the thread has already ended, without waiting for it.
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(handle, 0));
  ::CloseHandle(handle);
}

// Four OS threads post 2000 tasks each; every poster's vector must end up holding 0 to 1999 in
// order.
TEST(BaseThread, ManyPostersLoseNothingAndKeepEachPostersOrder) {
  const int kPosters = 4, kTasks = 2000;
  base::Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  base::MessageLoop* loop = thread.message_loop();
  // Only the loop thread pushes to these vectors, so they need no lock.
  std::vector<std::vector<int>> seen(kPosters);  // touched by the loop only
  struct Poster {
    base::MessageLoop* loop;
    std::vector<int>* seen;
    // CreateThread entry point; |raw| points into |posters|, which is complete before any thread
    // starts and so does not move.
    static DWORD WINAPI Run(void* raw) {
      Poster* p = static_cast<Poster*>(raw);
      for (int i = 0; i < kTasks; ++i) {
        std::vector<int>* seen = p->seen;
        p->loop->PostTask(FROM_HERE, base::MakeClosure([seen, i] { seen->push_back(i); }));
      }
      return 0;
    }
  };
  std::vector<Poster> posters;
  for (int i = 0; i < kPosters; ++i) posters.push_back(Poster{loop, &seen[i]});
  std::vector<HANDLE> handles;
  for (Poster& p : posters)
    handles.push_back(::CreateThread(nullptr, 0, &Poster::Run, &p, 0, nullptr));
  ::WaitForMultipleObjects(kPosters, handles.data(), TRUE, INFINITE);
  for (HANDLE h : handles) ::CloseHandle(h);
  // Called after every poster has finished, so Stop sees all 8000 tasks queued.
  thread.Stop();
  for (const std::vector<int>& s : seen) {
    ASSERT_EQ(static_cast<size_t>(kTasks), s.size());
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(i, s[i]);
  }
}

// The closure's reference keeps the probe alive after the scoped_refptr is gone; a copy adds
// another, and only resetting the last copy destroys it.
TEST(BaseThread, BoundClosureHoldsItsObjectUntilDestroyed) {
  Journal journal;
  volatile LONG destroyed = 0;
  base::Closure closure;
  {
    base::scoped_refptr<Probe> probe(new Probe(&destroyed));
    closure = base::Bind(&Probe::Record, probe, &journal, std::string("x"));
  }
  EXPECT_EQ(0, destroyed);
  base::Closure copy = closure;
  // The copy still holds a reference, so the probe survives this reset.
  closure.Reset();
  EXPECT_EQ(0, destroyed);
  copy.Run();
  copy.Reset();
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(std::vector<std::string>{"x"}, journal.entries());
}

TEST(BaseThread, ThreadCarriesItsName) {
  // Looked up at run time; kernel32 on older systems lacks GetThreadDescription, and the test is
  // skipped there.
  typedef HRESULT(WINAPI * GetDescription)(HANDLE, PWSTR*);
  GetDescription get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) GTEST_SKIP() << "the system keeps no thread names";
  base::Thread thread("KernelEngine");
  ASSERT_TRUE(thread.Start());
  std::wstring name;
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread.message_loop()->PostTask(FROM_HERE, base::MakeClosure([&] {
    PWSTR text = nullptr;
    // The system allocates the text, and LocalFree releases it after the copy.
    if (SUCCEEDED(get(::GetCurrentThread(), &text)) && text) {
      name = text;
      ::LocalFree(text);
    }
    ::SetEvent(done);
  }));
  ::WaitForSingleObject(done, 10000);
  ::CloseHandle(done);
  thread.Stop();
  EXPECT_EQ(L"KernelEngine", name);
}

// Global because an at-exit callback receives only a void pointer; it is set only while the test
// runs.
std::vector<int>* g_exit_order = nullptr;
void RecordExit(void* value) {
  // The int travels inside the pointer value.
  g_exit_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(value)));
}

// The inner manager runs 10 when it is destroyed; the outer one then holds 1, 2 and 3 and runs
// them newest first, giving 10, 3, 2, 1.
TEST(AtExitManager, RunsCallbacksLastRegisteredFirst) {
  std::vector<int> order;
  g_exit_order = &order;
  {
    base::AtExitManager outer;
    base::AtExitManager::RegisterCallback(&RecordExit, reinterpret_cast<void*>(1));
    {
      base::AtExitManager inner;  // shadows the outer one
      base::AtExitManager::RegisterCallback(&RecordExit, reinterpret_cast<void*>(10));
    }
    EXPECT_EQ(std::vector<int>{10}, order);
    base::AtExitManager::RegisterCallback(&RecordExit, reinterpret_cast<void*>(2));
    base::AtExitManager::RegisterCallback(&RecordExit, reinterpret_cast<void*>(3));
  }
  EXPECT_EQ((std::vector<int>{10, 3, 2, 1}), order);
  // No manager is left, so registration fails and the callback is never stored.
  EXPECT_FALSE(base::AtExitManager::RegisterCallback(&RecordExit, nullptr));
  g_exit_order = nullptr;
}

}  // namespace
