#ifndef BASE_MESSAGE_LOOP_H_
#define BASE_MESSAGE_LOOP_H_

#include <stdint.h>

#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/lock.h"
#include "base/wake_signal.h"

namespace base {

// A task queue run by one thread. Tasks run one at a time, in the order in
// which they become due (posting order among tasks due at the same moment).
// It dispatches no window messages.
//
// Posting may happen from any thread. Run() and QuitWhenIdle() belong to the
// loop's own thread.
class MessageLoop {
 public:
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop run by the calling thread, or null.
  static MessageLoop* current();

  void PostTask(const Location& from_here, const Closure& task);
  // Runs the task no earlier than delay_ms after posting.
  void PostDelayedTask(const Location& from_here, const Closure& task,
                       int64_t delay_ms);

  // Runs tasks until a quit request has been handled and no task is due any
  // more; delayed tasks not yet due are then discarded. Tasks posted after
  // Run() has returned are dropped at once.
  void Run();
  void QuitWhenIdle();

 private:
  struct PendingTask {
    Closure task;
    Location posted_from;
    int64_t due_us;
    uint64_t sequence;
  };
  struct RunsLater {
    bool operator()(const PendingTask& a, const PendingTask& b) const {
      if (a.due_us != b.due_us) return a.due_us > b.due_us;
      return a.sequence > b.sequence;
    }
  };

  void AddTask(const Location& from_here, const Closure& task, int64_t delay_us);
  // Moves every due task into |ready|; returns the next wake-up time or -1.
  int64_t TakeDueTasks(std::vector<PendingTask>* ready);

  Lock lock_;
  std::vector<PendingTask> queue_;  // a heap ordered by RunsLater
  uint64_t next_sequence_;
  bool accepting_;   // false once Run() has returned
  bool waiting_;     // the loop thread is (about to be) blocked in its wait
  int64_t wake_at_;  // when a waiting loop wakes by itself; -1: never
  bool quit_requested_;  // loop thread only
  WakeSignal wake_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_H_
