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

// The work that calling threads hand to the print thread, kept as records
// in blocks of bytes. Each calling thread pushes into one of kShards
// shards, chosen by its thread id, under that shard's short lock, and
// copies its bytes after it; so threads logging at once neither wait for
// each other nor write to the same cache lines. Every record draws a
// number from one counter while it takes its room, and the print thread,
// which takes every shard at once, reads the records back in the order of
// those numbers (each once its pusher has copied it): the order in which
// they were handed, across threads too. The blocks of its previous batch go
// back to their shards for reuse. So no memory is taken per line, a
// backlog grows by whole blocks without copying what it holds, and the
// print thread's message loop sees one task (and at most one wake-up) per
// batch instead of one per line.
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
  // A power of two, more than the threads that usually log at once.
  static const size_t kShards = 8;

  // What the print thread took; read back with next().
  class batch {
   public:
    batch() : live_count_(0) {}
    // The record at the reading position, which moves past it; false at
    // the end.
    bool next(print_record* record);

   private:
    friend class CPrintQueue;
    // One shard's records, in their order.
    struct run {
      run() : block(0), offset(0) {}
      // Whether a record is left to read; then |*sequence| is its number.
      bool head(uint32_t* sequence);
      std::vector<std::unique_ptr<char[]>> blocks;  // each holds its sizes
      size_t block, offset;
    };
    run runs_[kShards];
    // The runs with records left, the first live_count_ of them.
    run* live_[kShards];
    size_t live_count_;
  };

  CPrintQueue() : taken_upto_(0), pushed_(0), loop_(nullptr), posting_(0), idle_(true) {}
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
  // Threads that write apart are kept on cache lines apart: every hot
  // field below lies at least a line's length from the next one.
  static const size_t kCacheLine = 64;
  struct shard {
    base::SpinLock lock;
    std::vector<std::unique_ptr<char[]>> pending;
    std::vector<std::unique_ptr<char[]>> spare;  // emptied blocks for reuse
  };
  struct padded_shard : shard {
    char pad[kCacheLine];
  };

  // push() for an open queue only: false when it is closed. When the
  // queue was idle, |*loop| is set to the loop to post the taking task to,
  // and the caller counts as posting until it has done so.
  bool push_open(base::MessageLoop** loop, int32_t kind, int32_t level,
                 std::string_view tag, std::string_view body,
                 std::string_view more);
  // push() and push_open(); the gate is tested only for the latter.
  bool push_gated(bool gated, base::MessageLoop** loop, int32_t kind,
                  int32_t level, std::string_view tag, std::string_view body,
                  std::string_view more);
  // Whether the block |own| fills takes |size| more bytes; under its lock.
  static bool has_room(const shard& own, size_t size);
  // The shard of the calling thread.
  shard& own_shard();
  // Every shard's lock, in their order: no push is then under way.
  void lock_all();
  void unlock_all();

  padded_shard shards_[kShards];
  // pushed_ when the print thread last took; its own.
  uint32_t taken_upto_;
  char pad_before_[kCacheLine];
  // The next record's number, which is the count of records pushed so
  // far: written by every push.
  std::atomic<uint32_t> pushed_;
  char pad_after_[kCacheLine];
  // The fields below are read by every hand-over and written rarely.
  // The loop that takes the queue while it is open; written under every
  // shard's lock.
  std::atomic<base::MessageLoop*> loop_;
  // Hand-overs between their push into an idle queue and their posting.
  std::atomic<int> posting_;
  // No task has been asked to take what is pending: the next push posts one.
  std::atomic<bool> idle_;
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_PRINTQUEUE_H_
