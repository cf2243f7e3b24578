#ifndef CRASHREPORT_REPORTBUFFER_H_
#define CRASHREPORT_REPORTBUFFER_H_

#include <stdio.h>

#include <cstddef>

// Where later blocks of the report buffer come from. The default is the
// system's fixed global memory; tests put a failing one in its place.
struct ReportBlockAllocator {
  char* (*allocate)(size_t bytes);
  void (*release)(char* block);
};
const ReportBlockAllocator& GlobalMemoryBlockAllocator();

// The crash report's growable text. The first block comes from the heap
// before the program entry, so a crash finds memory ready; it stays
// allocated until the end of the process even after the buffer has grown
// into fixed global memory. Used only on the faulting thread under the crash
// lock, hence no lock of its own.
class CReportBuffer {
 public:
  static const int kFirstBlockSize = 64000;

  CReportBuffer();

  // Takes the 64000-byte first block from the heap; false when that fails
  // (every append then fails too). Start-up work, once per process.
  bool AllocateFirstBlock();
  // Gives every block back; the buffer then has no memory. End-of-process
  // work; repeating it does nothing.
  void Release();
  // The write position back to the start, the text empty.
  void Empty();

  // Appends the formatted text behind the text so far. Before formatting,
  // a buffer more than half full doubles. Formatting is bounded by the
  // block: a text that does not fit doubles the buffer again until it does.
  // False, with the text left as it was, when the buffer has no memory or
  // cannot grow.
  bool AppendFormat(const char* format, ...) 
      __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));

  const char* text() const { return start_ ? start_ : ""; }
  size_t length() const { return write_ ? static_cast<size_t>(write_ - start_) : 0; }
  int capacity() const { return capacity_; }
  const char* first_block() const { return first_block_; }

  void set_block_allocator(const ReportBlockAllocator* allocator) { allocator_ = allocator; }

 private:
  bool Grow();

  bool owns_memory_;
  char* start_;
  // Where the next text goes; the text is NUL-terminated there. Null when
  // the buffer has no memory.
  char* write_;
  int capacity_;
  // Null until the first growth; then the start-up block, kept to the end.
  char* first_block_;
  const ReportBlockAllocator* allocator_;
};

extern CReportBuffer g_report_buffer;

#endif  // CRASHREPORT_REPORTBUFFER_H_
