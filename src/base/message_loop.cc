/*
 * Runs posted closures on one thread from a heap of pending tasks kept under one lock. AddTask
 * stamps each task with a due time in monotonic microseconds and a sequence number, and signals
 * only a loop that waits past that time. Run takes the due tasks out under the lock, runs them
 * with the lock released, and otherwise waits until the earliest due time. The current loop lives
 * in a thread-local slot allocated once per process.
 */
#include "base/message_loop.h"

#include <algorithm>
#include <utility>

#include "base/time.h"

namespace base {

namespace {

// Constant-initialised, so it is usable from any static initialiser.
volatile LONG g_current_loop_slot = static_cast<LONG>(TLS_OUT_OF_INDEXES);

// Threads racing on the first call may each allocate a slot; the compare-exchange keeps the first
// one stored and the others free theirs, so every thread sees the same slot.
DWORD CurrentLoopSlot() {
  const LONG none = static_cast<LONG>(TLS_OUT_OF_INDEXES);
  LONG slot = g_current_loop_slot;
  if (slot != none) return static_cast<DWORD>(slot);
  const LONG fresh = static_cast<LONG>(::TlsAlloc());
  const LONG earlier =
      ::InterlockedCompareExchange(&g_current_loop_slot, fresh, none);
  if (earlier == none) return static_cast<DWORD>(fresh);
  ::TlsFree(static_cast<DWORD>(fresh));
  return static_cast<DWORD>(earlier);
}

}  // namespace

MessageLoop::MessageLoop()
    : next_sequence_(0),
      accepting_(true),
      waiting_(false),
      wake_at_(-1),
      quit_requested_(false) {}

// The queue is moved out under the lock, so the tasks' bound references are released after the
// lock is let go.
MessageLoop::~MessageLoop() {
  std::vector<PendingTask> left;
  {
    AutoLock hold(lock_);
    accepting_ = false;
    left.swap(queue_);
  }
}

MessageLoop* MessageLoop::current() {
  return static_cast<MessageLoop*>(::TlsGetValue(CurrentLoopSlot()));
}

void MessageLoop::PostTask(const Location& from_here, const Closure& task) {
  AddTask(from_here, task, 0);
}

void MessageLoop::PostDelayedTask(const Location& from_here,
                                  const Closure& task, int64_t delay_ms) {
  // For example, 5 ms becomes 5000 µs; zero or negative delays make the task due at once.
  AddTask(from_here, task, delay_ms > 0 ? delay_ms * 1000 : 0);
}

void MessageLoop::AddTask(const Location& from_here, const Closure& task,
                          int64_t delay_us) {
  Closure dropped;
  bool wake = false;
  {
    AutoLock hold(lock_);
    if (!accepting_) {
      // Released below, outside the lock.
      dropped = task;
    } else {
      PendingTask pending{task, from_here, MonotonicNowUs() + delay_us,
                          next_sequence_++};
      // Every wake-up costs a round trip to the system: signal only a loop
      // that waits and would otherwise sleep past this task.
      if (waiting_ && (wake_at_ < 0 || pending.due_us < wake_at_)) {
        wake = true;
        waiting_ = false;
      }
      queue_.push_back(std::move(pending));
      std::push_heap(queue_.begin(), queue_.end(), RunsLater());
    }
  }
  if (wake) wake_.Signal();
}

int64_t MessageLoop::TakeDueTasks(std::vector<PendingTask>* ready) {
  AutoLock hold(lock_);
  const int64_t now = MonotonicNowUs();
  while (!queue_.empty() && queue_.front().due_us <= now) {
    std::pop_heap(queue_.begin(), queue_.end(), RunsLater());
    ready->push_back(std::move(queue_.back()));
    queue_.pop_back();
  }
  // -1 means do not wait: tasks are ready, or a quit was requested and Run should look again.
  // Otherwise the loop marks itself waiting so posters know to signal it.
  if (!ready->empty() || quit_requested_) return -1;
  waiting_ = true;
  wake_at_ = queue_.empty() ? -1 : queue_.front().due_us;
  return wake_at_;
}

void MessageLoop::Run() {
  MessageLoop* previous = current();
  ::TlsSetValue(CurrentLoopSlot(), this);
  std::vector<PendingTask> ready;
  for (;;) {
    ready.clear();
    const int64_t wake_at = TakeDueTasks(&ready);
    if (!ready.empty()) {
      for (PendingTask& pending : ready) {
        pending.task.Run();
        // Release what the task bound before the next one runs.
        pending.task.Reset();
      }
      continue;
    }
    if (quit_requested_) break;
    DWORD timeout = INFINITE;
    if (wake_at >= 0) {
      const int64_t wait_us = wake_at - MonotonicNowUs();
      // Rounds up so the wait ends no earlier than the due time: 1500 µs waits 2 ms. The cap keeps
      // the value below INFINITE.
      const int64_t wait_ms = wait_us <= 0 ? 0 : (wait_us + 999) / 1000;
      timeout = static_cast<DWORD>(std::min<int64_t>(wait_ms, 0x7FFFFFFF));
    }
    wake_.Wait(timeout);
    AutoLock hold(lock_);
    // Woken or timed out, the next TakeDueTasks decides what runs; clearing the flag spares
    // posters a needless signal meanwhile.
    waiting_ = false;
  }
  // Delayed tasks not yet due are discarded here, on the loop's own thread.
  std::vector<PendingTask> left;
  {
    AutoLock hold(lock_);
    accepting_ = false;
    left.swap(queue_);
  }
  left.clear();
  ::TlsSetValue(CurrentLoopSlot(), previous);
}

void MessageLoop::QuitWhenIdle() { quit_requested_ = true; }

}  // namespace base
