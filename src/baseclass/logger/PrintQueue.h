#ifndef BASECLASS_LOGGER_PRINTQUEUE_H_
#define BASECLASS_LOGGER_PRINTQUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/message_loop.h"
#include "base/spin_lock.h"

namespace zin {
namespace logger {

// One piece of work for the print thread: a kind, a level, a module tag and
// a body (a line, or a copied record), as the taking thread reads it back.
struct print_record {
  int32_t kind;
  int32_t level;
  std::string_view tag;
  std::string_view body;
};

// The work that calling threads hand to the print thread, in the order
// handed, kept as records in blocks of bytes. A push takes room for its
// record under a short lock and copies its bytes after it, so that
// threads logging at once copy side by side; the print thread takes
// everything at once (waiting for copies still under way) and gives the
// blocks of its previous batch back for reuse. So no memory is taken
// per line, a backlog grows by whole blocks without copying what it holds,
// and the print thread's message loop sees one task (and at most one
// wake-up) per batch instead of one per line.
class CPrintQueue {
 public:
  // How long the print thread looks for more work after a batch before it
  // lets the queue go idle: longer than the gap between the lines of a
  // burst, short against the cost of a wake-up under load.
  static const int64_t kLingerUs = 100;
  // While lingering after a batch, the print thread waits up to this long
  // for this many records before it takes what there is.
  static const int64_t kGatherUs = 20;
  static const uint32_t kGatherRecords = 32;

  // What the print thread took; read back with next().
  class batch {
   public:
    batch() : block_(0), offset_(0) {}
    // The record at the reading position, which moves past it; false at
    // the end.
    bool next(print_record* record);

   private:
    friend class CPrintQueue;
    std::vector<std::unique_ptr<char[]>> blocks_;  // each holds its sizes
    size_t block_, offset_;
  };

  CPrintQueue()
      : pushed_(0), taken_upto_(0), loop_(nullptr), posting_(0), idle_(true) {}
  CPrintQueue(const CPrintQueue&) = delete;
  CPrintQueue& operator=(const CPrintQueue&) = delete;

  // Owning thread, once the thread of |loop| runs: hand-overs are accepted
  // from now on, and the first one posts a taking task.
  void open(base::MessageLoop* loop);
  // Owning thread, before it stops the loop's thread: every later
  // hand-over is refused, and this returns once the hand-overs under way
  // have posted their taking task, so nothing is posted to the loop after
  // it. Everything accepted is still queued or taken; the owner queues its
  // last records with push() and posts one more taking task to the loop
  // returned (null when the queue was not open).
  base::MessageLoop* close();
  // Whether hand-overs are accepted: a cheap early test for callers.
  bool is_open() const { return loop_.load(std::memory_order_relaxed) != nullptr; }

  // Appends a record whose body is |body| followed by |more|, whether the
  // queue is open or not. True when the queue was idle: then nobody takes
  // it unless the caller posts a task that does.
  bool push(int32_t kind, int32_t level, std::string_view tag,
            std::string_view body, std::string_view more = std::string_view());

  // Makes the queue idle again without taking anything, for a pusher whose
  // posting of the taking task failed: the next push then posts one.
  void mark_idle();

  // Calling threads: pushes a record for the open loop and, when the queue
  // was idle, posts to it the closure that |make_taker()| returns, which
  // takes the queue there. False, with nothing queued, when the queue is
  // not open or there is no memory for the record: a record accepted here
  // is always taken. A record whose taking task could not be posted (no
  // memory) waits for the next hand-over.
  template <class MakeTaker>
  bool hand_over(const base::Location& from, const MakeTaker& make_taker,
                 int32_t kind, int32_t level, std::string_view tag,
                 std::string_view body,
                 std::string_view more = std::string_view()) {
    base::MessageLoop* loop = nullptr;
    try {
      if (!push_open(&loop, kind, level, tag, body, more)) return false;
    } catch (const std::bad_alloc&) {
      return false;  // dropped, and the caller goes on
    }
    if (!loop) return true;  // a task to take it is posted already
    try {
      loop->PostTask(from, make_taker());
    } catch (const std::bad_alloc&) {
      mark_idle();
    }
    posting_.fetch_sub(1, std::memory_order_release);
    return true;
  }

  // Print thread: gives the blocks of |*taken| back, then fills it with
  // every record pushed so far; when there is none, waits up to
  // |linger_us| for one. True when it took records: the taker works them
  // off and calls again. False when it found none: the queue is idle again,
  // and the next push posts a new taking task. Lingering keeps a burst of
  // lines from waking the print thread line by line, which costs the
  // callers a round trip to the system each. After a batch, a lingering
  // take first lets kGatherRecords records (or kGatherUs) come.
  bool take(batch* taken, int64_t linger_us = 0);

 private:
  // push() for an open queue only: false when it is closed. When the
  // queue was idle, |*loop| is set to the loop to post the taking task to,
  // and the caller counts as posting until it has done so.
  bool push_open(base::MessageLoop** loop, int32_t kind, int32_t level,
                 std::string_view tag, std::string_view body,
                 std::string_view more);
  // push() and push_open(); under the lock only where the gate is tested.
  bool push_gated(bool gated, base::MessageLoop** loop, int32_t kind,
                  int32_t level, std::string_view tag, std::string_view body,
                  std::string_view more);
  // Whether the last pending block takes |size| more bytes; under the lock.
  bool has_room(size_t size) const;

  // Held for a copy of a few hundred bytes by every logging thread at once.
  base::SpinLock lock_;
  std::vector<std::unique_ptr<char[]>> pending_;
  std::vector<std::unique_ptr<char[]>> spare_;  // emptied blocks for reuse
  // Records pushed so far, read without the lock by a lingering take.
  std::atomic<uint32_t> pushed_;
  // pushed_ when the print thread last took; its own.
  uint32_t taken_upto_;
  // The loop that takes the queue while it is open; written under lock_.
  std::atomic<base::MessageLoop*> loop_;
  // Hand-overs between their push into an idle queue and their posting.
  std::atomic<int> posting_;
  bool idle_;  // no task has been asked to take what is pending
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_PRINTQUEUE_H_
