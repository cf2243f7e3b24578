#include "baseclass/logger/PrintQueue.h"

#include <string.h>
#include <windows.h>

#include "base/time.h"

namespace zin {
namespace logger {

namespace {

// A block begins with its capacity, the bytes handed out to pushers and
// the bytes they have finished copying, then the records.
struct block_header {
  size_t capacity;
  size_t used;  // under the lock
  std::atomic<size_t> filled;
};

struct record_header {
  int32_t kind;
  int32_t level;
  uint32_t tag_size;
  uint32_t body_size;
};

// Most lines are short, so one block holds hundreds of them; a longer
// record gets a block of its own size.
const size_t kBlockSize = 64 * 1024;
// Emptied blocks kept for reuse; more go back to the system.
const size_t kSpareBlocks = 16;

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
  header->filled.store(0, std::memory_order_relaxed);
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

bool CPrintQueue::push_gated(bool gated, base::MessageLoop** loop,
                             int32_t kind, int32_t level, std::string_view tag,
                             std::string_view body, std::string_view more) {
  const record_header record = {kind, level, static_cast<uint32_t>(tag.size()),
                                static_cast<uint32_t>(body.size() + more.size())};
  const size_t size = sizeof(record) + tag.size() + body.size() + more.size();
  // A new block is allocated outside the spin lock (the heap may block, and
  // waiters must never spin through that); one left unused is freed after
  // the lock is released.
  std::unique_ptr<char[]> fresh;
  for (;;) {
    block_header* block = nullptr;
    char* out = nullptr;
    bool was_idle = false;
    {
      base::AutoSpinLock hold(lock_);
      base::MessageLoop* open_loop = loop_.load(std::memory_order_relaxed);
      if (gated && !open_loop) return false;
      if (!has_room(size)) {
        if (size <= kBlockSize && !spare_.empty()) {
          pending_.push_back(std::move(spare_.back()));
          spare_.pop_back();
        } else if (fresh) {
          pending_.push_back(std::move(fresh));
        }
      }
      if (has_room(size)) {
        // Only the room is taken under the lock; the bytes are copied
        // after it, while other threads take room of their own.
        block = header_of(pending_.back());
        out = pending_.back().get() + sizeof(block_header) + block->used;
        block->used += size;
        pushed_.fetch_add(1, std::memory_order_relaxed);
        was_idle = idle_;
        idle_ = false;
        if (gated && was_idle) {
          // Counted before the lock is let go, so close() waits for it.
          posting_.fetch_add(1, std::memory_order_relaxed);
          *loop = open_loop;
        }
      }
    }
    if (block) {
      ::memcpy(out, &record, sizeof(record));
      out += sizeof(record);
      ::memcpy(out, tag.data(), tag.size());
      out += tag.size();
      ::memcpy(out, body.data(), body.size());
      out += body.size();
      ::memcpy(out, more.data(), more.size());
      // The taker reads a block only once all its room is filled.
      block->filled.fetch_add(size, std::memory_order_release);
      return gated ? true : was_idle;
    }
    fresh = new_block(size > kBlockSize ? size : kBlockSize);
  }
}

void CPrintQueue::open(base::MessageLoop* loop) {
  base::AutoSpinLock hold(lock_);
  loop_.store(loop, std::memory_order_relaxed);
  // Whatever the last close left untaken gets a taking task with the next
  // hand-over.
  idle_ = true;
}

base::MessageLoop* CPrintQueue::close() {
  base::MessageLoop* loop;
  {
    base::AutoSpinLock hold(lock_);
    loop = loop_.load(std::memory_order_relaxed);
    loop_.store(nullptr, std::memory_order_relaxed);
  }
  // A hand-over counted here has pushed and is about to post.
  while (posting_.load(std::memory_order_acquire) != 0) ::SwitchToThread();
  return loop;
}

bool CPrintQueue::has_room(size_t size) const {
  if (pending_.empty()) return false;
  const block_header* block = header_of(pending_.back());
  return block->capacity - block->used >= size;
}

void CPrintQueue::mark_idle() {
  base::AutoSpinLock hold(lock_);
  idle_ = true;
}

bool CPrintQueue::take(batch* taken, int64_t linger_us) {
  // After a batch the print thread is often ahead of the loggers: taking
  // each line as it comes would contend with every push for the lock and
  // its cache lines. It lets a few lines gather first.
  const bool after_batch = !taken->blocks_.empty();
  std::vector<std::unique_ptr<char[]>> fresh;
  {
    base::AutoSpinLock hold(lock_);
    for (std::unique_ptr<char[]>& block : taken->blocks_) {
      if (spare_.size() >= kSpareBlocks) break;
      if (header_of(block)->capacity != kBlockSize) continue;
      header_of(block)->used = 0;
      header_of(block)->filled.store(0, std::memory_order_relaxed);
      spare_.push_back(std::move(block));
    }
  }
  // Blocks not kept are freed here, outside the lock.
  taken->blocks_.clear();
  taken->block_ = 0;
  taken->offset_ = 0;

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
    const uint32_t seen = pushed_.load(std::memory_order_relaxed);
    const bool expired = linger_us <= 0 || base::MonotonicNowUs() >= give_up;
    {
      base::AutoSpinLock hold(lock_);
      if (!pending_.empty()) {
        fresh.swap(pending_);
        taken_upto_ = pushed_.load(std::memory_order_relaxed);
        break;
      }
      if (expired) {
        idle_ = true;
        return false;
      }
    }
    // Polled without the lock, which the pushers need.
    for (int spin = 0; spin < 256 && pushed_.load(std::memory_order_relaxed) == seen; ++spin)
      YieldProcessor();
  }
  // Out of pending_, the blocks get no more room; a pusher may still be
  // copying into the room it took, for a few hundred bytes.
  for (const std::unique_ptr<char[]>& block : fresh) {
    const block_header* header = header_of(block);
    for (unsigned spins = 0;
         header->filled.load(std::memory_order_acquire) != header->used; ++spins) {
      if (spins < 256)
        YieldProcessor();
      else
        ::SwitchToThread();  // the pusher lost its processor
    }
  }
  taken->blocks_.swap(fresh);
  return true;
}

bool CPrintQueue::batch::next(print_record* record) {
  while (block_ < blocks_.size()) {
    const std::unique_ptr<char[]>& block = blocks_[block_];
    if (!block || offset_ >= header_of(block)->used) {
      ++block_;
      offset_ = 0;
      continue;
    }
    const char* at = block.get() + sizeof(block_header) + offset_;
    record_header header;
    ::memcpy(&header, at, sizeof(header));
    at += sizeof(header);
    record->kind = header.kind;
    record->level = header.level;
    record->tag = std::string_view(at, header.tag_size);
    record->body = std::string_view(at + header.tag_size, header.body_size);
    offset_ += sizeof(header) + header.tag_size + header.body_size;
    return true;
  }
  return false;
}

}  // namespace logger
}  // namespace zin
