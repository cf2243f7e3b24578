#include "crashreport/ReportBuffer.h"

#include <windows.h>

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

char* AllocateGlobalBlock(size_t bytes) {
  return static_cast<char*>(::GlobalAlloc(GMEM_FIXED, bytes));
}

void ReleaseGlobalBlock(char* block) { ::GlobalFree(block); }

const ReportBlockAllocator kGlobalMemory = {&AllocateGlobalBlock, &ReleaseGlobalBlock};

}  // namespace

const ReportBlockAllocator& GlobalMemoryBlockAllocator() { return kGlobalMemory; }

CReportBuffer g_report_buffer;

CReportBuffer::CReportBuffer()
    : owns_memory_(true),
      start_(nullptr),
      write_(nullptr),
      capacity_(kFirstBlockSize),
      first_block_(nullptr),
      allocator_(&kGlobalMemory) {}

bool CReportBuffer::AllocateFirstBlock() {
  if (start_) return true;
  char* block = static_cast<char*>(::malloc(kFirstBlockSize));
  if (!block) return false;
  block[0] = '\0';
  start_ = write_ = block;
  capacity_ = kFirstBlockSize;
  first_block_ = nullptr;
  return true;
}

void CReportBuffer::Release() {
  if (!start_ || !owns_memory_) return;
  if (first_block_) {
    allocator_->release(start_);
    ::free(first_block_);
  } else {
    ::free(start_);
  }
  start_ = write_ = first_block_ = nullptr;
}

void CReportBuffer::Empty() {
  if (!start_) return;
  write_ = start_;
  *write_ = '\0';
}

// Doubles the block; the old one is released unless it is the start-up
// block, which stays for the rest of the process.
bool CReportBuffer::Grow() {
  if (capacity_ > INT_MAX / 2) return false;
  const int new_capacity = capacity_ * 2;
  char* block = allocator_->allocate(static_cast<size_t>(new_capacity));
  if (!block) return false;
  const size_t used = length();
  ::memcpy(block, start_, static_cast<size_t>(capacity_));
  if (!first_block_) {
    first_block_ = start_;
  } else {
    allocator_->release(start_);
  }
  start_ = block;
  write_ = block + used;
  capacity_ = new_capacity;
  return true;
}

bool CReportBuffer::AppendFormat(const char* format, ...) {
  if (!write_) return false;
  // A buffer more than half full grows before it is written to. When that
  // growth fails the text may still fit; the bounded format below decides.
  if (length() > static_cast<size_t>(capacity_ / 2)) Grow();
  for (;;) {
    const size_t room = static_cast<size_t>(capacity_) - length();
    va_list values;
    va_start(values, format);
    const int written = vsnprintf(write_, room, format, values);
    va_end(values);
    if (written >= 0 && static_cast<size_t>(written) < room) {
      write_ += written;
      return true;
    }
    // The cut text must not stay: the append either happens whole or not.
    *write_ = '\0';
    if (written < 0 || !Grow()) return false;
  }
}
