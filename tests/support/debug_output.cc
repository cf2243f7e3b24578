/*
 * Captures this process's OutputDebugString text by acting as the debug-output reader. The
 * constructor creates the named events and the shared 4096-byte buffer, then starts Run on a
 * thread of its own. Run signals that the buffer is free, waits for data, keeps the messages whose
 * leading process id is this one, and appends them to texts_ under lock_. The destructor sets
 * stop_ and joins the thread before it unmaps the view.
 */
#include "support/debug_output.h"

#include <process.h>
#include <string.h>

namespace testing_support {

DebugOutputMonitor::DebugOutputMonitor()
    : buffer_ready_(::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY")),
      data_ready_(::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY")),
      mapping_(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                    0, 4096, "DBWIN_BUFFER")),
      view_(static_cast<const char*>(
          ::MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 4096))),
      stop_(0) {
  // Started last, because Run reads the handles and view built above.
  thread_.Set(reinterpret_cast<HANDLE>(
      ::_beginthreadex(nullptr, 0, &DebugOutputMonitor::Run, this, 0, nullptr)));
}

DebugOutputMonitor::~DebugOutputMonitor() {
  ::InterlockedExchange(&stop_, 1);
  ::WaitForSingleObject(thread_.Get(), INFINITE);
  if (view_) ::UnmapViewOfFile(view_);
}

std::vector<std::string> DebugOutputMonitor::texts() {
  base::AutoLock hold(lock_);
  return texts_;
}

unsigned __stdcall DebugOutputMonitor::Run(void* self_raw) {
  DebugOutputMonitor* self = static_cast<DebugOutputMonitor*>(self_raw);
  while (!self->stop_) {
    ::SetEvent(self->buffer_ready_.Get());
    // The 50 ms wait lets the loop notice stop_ soon; after a timeout it signals buffer-ready
    // again.
    if (::WaitForSingleObject(self->data_ready_.Get(), 50) != WAIT_OBJECT_0)
      continue;
    DWORD pid = 0;
    ::memcpy(&pid, self->view_, sizeof(pid));
    // The first four bytes of the buffer hold the writer's process id and the text follows in at
    // most 4092 bytes, possibly without a terminator, which is why strnlen is used.
    if (pid != ::GetCurrentProcessId()) continue;
    base::AutoLock hold(self->lock_);
    self->texts_.push_back(
        std::string(self->view_ + 4, ::strnlen(self->view_ + 4, 4092)));
  }
  return 0;
}

}  // namespace testing_support
