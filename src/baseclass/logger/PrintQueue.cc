#include "baseclass/logger/PrintQueue.h"

#include <string.h>
#include <windows.h>

#include "base/bytes.h"
#include "base/time.h"

namespace zin {
namespace logger {

namespace {

// A block begins with its capacity and the bytes handed out to pushers,
// then the records.
struct block_header {
  size_t capacity;
  size_t used;  // under the shard's lock
};

// A record begins with a word that its pusher sets once it has copied the
// whole record: a plain store, so that the pusher never waits for its
// copy to reach the other processors. Cleared under the lock, where the
// room is taken: a reused block holds old records' bytes there.
typedef std::atomic<uint32_t> record_ready;

struct record_header {
  uint32_t sequence;  // drawn from pushed_ while the room was taken
  int32_t kind;
  int32_t level;
  uint32_t tag_size;
  uint32_t body_size;
};

const size_t kRecordStart = sizeof(record_ready) + sizeof(record_header);

static_assert(sizeof(block_header) % alignof(record_ready) == 0,
              "a block's first record is aligned");

// The room of a record: its bytes, rounded up so that the next record's
// ready word is aligned.
size_t record_room(size_t tag_size, size_t body_size) {
  const size_t align = alignof(record_ready);
  return (kRecordStart + tag_size + body_size + align - 1) & ~(align - 1);
}

// Most lines are short, so one block holds hundreds of them; a longer
// record gets a block of its own size.
const size_t kBlockSize = 64 * 1024;
// Emptied blocks a shard keeps for reuse; more go back to the system. Each
// batch takes the block a shard was filling, so a shard in use needs one.
const size_t kSpareBlocks = 2;

block_header* header_of(const std::unique_ptr<char[]>& block) {
  return reinterpret_cast<block_header*>(block.get());
}

std::unique_ptr<char[]> new_block(size_t capacity) {
  const size_t size = sizeof(block_header) + capacity;
  std::unique_ptr<char[]> block(new char[size]);
  // Every page touched now, outside the lock: a first write to a fresh
  // page faults, and sixteen of them under the lock held up every logging
  // thread.
  volatile char* page = block.get();
  for (size_t at = 0; at < size; at += 4096) page[at] = 0;
  block_header* header = new (block.get()) block_header;
  header->capacity = capacity;
  header->used = 0;
  return block;
}

// Waiting for a pusher by spinning makes sense only where the pusher can
// run meanwhile, on another processor.
bool can_linger() {
  static const bool several = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 1;
  }();
  return several;
}

}  // namespace

bool CPrintQueue::push(int32_t kind, int32_t level, std::string_view tag,
                       std::string_view body, std::string_view more) {
  return push_gated(false, nullptr, kind, level, tag, body, more);
}

bool CPrintQueue::push_open(base::MessageLoop** loop, int32_t kind,
                            int32_t level, std::string_view tag,
                            std::string_view body, std::string_view more) {
  return push_gated(true, loop, kind, level, tag, body, more);
}

CPrintQueue::shard& CPrintQueue::own_shard() {
  // Thread ids are multiples of four, and threads started one after the
  // other usually get ids one after the other.
  return shards_[(::GetCurrentThreadId() >> 2) & (kShards - 1)];
}

void CPrintQueue::lock_all() {
  for (padded_shard& each : shards_) each.lock.Acquire();
}

void CPrintQueue::unlock_all() {
  for (padded_shard& each : shards_) each.lock.Release();
}

bool CPrintQueue::push_gated(bool gated, base::MessageLoop** loop,
                             int32_t kind, int32_t level, std::string_view tag,
                             std::string_view body, std::string_view more) {
  record_header record = {0, kind, level, static_cast<uint32_t>(tag.size()),
                          static_cast<uint32_t>(body.size() + more.size())};
  const size_t size = record_room(tag.size(), body.size() + more.size());
  shard& own = own_shard();
  // A new block is allocated outside the spin lock (the heap may block, and
  // waiters must never spin through that); one left unused is freed after
  // the lock is released.
  std::unique_ptr<char[]> fresh;
  for (;;) {
    char* out = nullptr;
    bool was_idle = false;
    {
      base::AutoSpinLock hold(own.lock);
      base::MessageLoop* open_loop = loop_.load(std::memory_order_relaxed);
      if (gated && !open_loop) return false;
      if (!has_room(own, size)) {
        if (size <= kBlockSize && !own.spare.empty()) {
          own.pending.push_back(std::move(own.spare.back()));
          own.spare.pop_back();
        } else if (fresh) {
          own.pending.push_back(std::move(fresh));
        }
      }
      if (has_room(own, size)) {
        // Only the room and the number are taken under the lock; the bytes
        // are copied after it.
        block_header* block = header_of(own.pending.back());
        out = own.pending.back().get() + sizeof(block_header) + block->used;
        block->used += size;
        new (out) record_ready(0);
        record.sequence = pushed_.fetch_add(1, std::memory_order_seq_cst);
        // After the count: a taker that lets the queue go idle counts again
        // after it marked it so, and one of the two sees the other.
        was_idle = idle_.load(std::memory_order_seq_cst) &&
                   idle_.exchange(false, std::memory_order_seq_cst);
        if (gated && was_idle) {
          // Counted before the lock is let go, so close() waits for it.
          posting_.fetch_add(1, std::memory_order_relaxed);
          *loop = open_loop;
        }
      }
    }
    if (out) {
      char* at = out + sizeof(record_ready);
      ::memcpy(at, &record, sizeof(record));
      at += sizeof(record);
      base::CopyBytes(at, tag.data(), tag.size());
      at += tag.size();
      base::CopyBytes(at, body.data(), body.size());
      at += body.size();
      base::CopyBytes(at, more.data(), more.size());
      reinterpret_cast<record_ready*>(out)->store(1, std::memory_order_release);
      return gated ? true : was_idle;
    }
    fresh = new_block(size > kBlockSize ? size : kBlockSize);
  }
}

void CPrintQueue::open(base::MessageLoop* loop) {
  lock_all();
  loop_.store(loop, std::memory_order_relaxed);
  // Whatever the last close left untaken gets a taking task with the next
  // hand-over.
  idle_.store(true, std::memory_order_seq_cst);
  unlock_all();
}

base::MessageLoop* CPrintQueue::close() {
  lock_all();
  base::MessageLoop* loop = loop_.load(std::memory_order_relaxed);
  loop_.store(nullptr, std::memory_order_relaxed);
  unlock_all();
  // A hand-over counted here has pushed and is about to post.
  while (posting_.load(std::memory_order_acquire) != 0) ::SwitchToThread();
  return loop;
}

bool CPrintQueue::has_room(const shard& own, size_t size) {
  if (own.pending.empty()) return false;
  const block_header* block = header_of(own.pending.back());
  return block->capacity - block->used >= size;
}

void CPrintQueue::mark_idle() { idle_.store(true, std::memory_order_seq_cst); }

bool CPrintQueue::take(batch* taken, int64_t linger_us) {
  // After a batch the print thread is often ahead of the loggers: taking
  // each line as it comes would contend with every push for the shards'
  // cache lines. It lets a few lines gather first.
  bool after_batch = false;
  taken->live_count_ = 0;
  for (size_t i = 0; i < kShards; ++i) {
    batch::run& run = taken->runs_[i];
    run.block = 0;
    run.offset = 0;
    if (run.blocks.empty()) continue;
    after_batch = true;
    shard& own = shards_[i];
    {
      base::AutoSpinLock hold(own.lock);
      for (std::unique_ptr<char[]>& block : run.blocks) {
        if (own.spare.size() >= kSpareBlocks) break;
        if (header_of(block)->capacity != kBlockSize) continue;
        header_of(block)->used = 0;
        own.spare.push_back(std::move(block));
      }
    }
    // Blocks not kept are freed here, outside the lock.
    run.blocks.clear();
  }

  if (!can_linger()) linger_us = 0;
  const int64_t start = base::MonotonicNowUs();
  const int64_t give_up = start + linger_us;
  if (after_batch && linger_us > 0) {
    while (pushed_.load(std::memory_order_relaxed) - taken_upto_ < kGatherRecords &&
           base::MonotonicNowUs() < start + kGatherUs) {
      for (int spin = 0; spin < 64; ++spin) YieldProcessor();
    }
  }
  for (;;) {
    const uint32_t seen = pushed_.load(std::memory_order_seq_cst);
    if (seen != taken_upto_) break;
    if (linger_us <= 0 || base::MonotonicNowUs() >= give_up) {
      idle_.store(true, std::memory_order_seq_cst);
      // A push counted before the mark saw the queue busy and posts no
      // task: take it here, unless a later push has claimed the posting.
      if (pushed_.load(std::memory_order_seq_cst) == taken_upto_) return false;
      if (!idle_.exchange(false, std::memory_order_seq_cst)) return false;
      break;
    }
    // Polled without the locks, which the pushers need.
    for (int spin = 0; spin < 256 && pushed_.load(std::memory_order_relaxed) == seen; ++spin)
      YieldProcessor();
  }
  // With every lock held no room is being taken, so the records taken are
  // exactly those numbered below pushed_.
  lock_all();
  taken_upto_ = pushed_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kShards; ++i) taken->runs_[i].blocks.swap(shards_[i].pending);
  unlock_all();
  taken->live_count_ = 0;
  for (batch::run& run : taken->runs_)
    if (!run.blocks.empty()) taken->live_[taken->live_count_++] = &run;
  return true;
}

bool CPrintQueue::batch::run::head(uint32_t* sequence) {
  while (block < blocks.size() && offset >= header_of(blocks[block])->used) {
    ++block;
    offset = 0;
  }
  if (block >= blocks.size()) return false;
  const char* at = blocks[block].get() + sizeof(block_header) + offset;
  // Out of pending, the block gets no more room; its pusher may still be
  // copying into the room it took, for a few hundred bytes.
  const record_ready& ready = *reinterpret_cast<const record_ready*>(at);
  for (unsigned spins = 0; ready.load(std::memory_order_acquire) == 0; ++spins) {
    if (spins < 256)
      YieldProcessor();
    else
      ::SwitchToThread();  // the pusher lost its processor
  }
  ::memcpy(sequence, at + sizeof(record_ready), sizeof(*sequence));
  return true;
}

bool CPrintQueue::batch::next(print_record* record) {
  // The run whose next record has the lowest number; numbers wrap, but a
  // batch spans far less than half their range.
  run* first = nullptr;
  uint32_t lowest = 0;
  for (size_t i = 0; i < live_count_;) {
    run* each = live_[i];
    uint32_t sequence;
    if (!each->head(&sequence)) {
      live_[i] = live_[--live_count_];
      continue;
    }
    if (!first || static_cast<int32_t>(sequence - lowest) < 0) {
      first = each;
      lowest = sequence;
    }
    ++i;
  }
  if (!first) return false;
  const std::unique_ptr<char[]>& block = first->blocks[first->block];
  const char* at = block.get() + sizeof(block_header) + first->offset + sizeof(record_ready);
  record_header header;
  ::memcpy(&header, at, sizeof(header));
  at += sizeof(header);
  record->kind = header.kind;
  record->level = header.level;
  record->tag = std::string_view(at, header.tag_size);
  record->body = std::string_view(at + header.tag_size, header.body_size);
  first->offset += record_room(header.tag_size, header.body_size);
  return true;
}

}  // namespace logger
}  // namespace zin
