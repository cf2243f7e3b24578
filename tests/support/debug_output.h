#ifndef TESTS_SUPPORT_DEBUG_OUTPUT_H_
#define TESTS_SUPPORT_DEBUG_OUTPUT_H_

#include <windows.h>

#include <string>
#include <vector>

#include "base/lock.h"
#include "base/scoped_handle.h"

namespace testing_support {

// Collects this process's debugger output (the DBWIN buffer protocol) on a
// thread of its own. The buffer is one per Wine server, so two monitors
// must not run at once: the cases that use one either share a resource
// lock or run alone (RUN_SERIAL).
class DebugOutputMonitor {
 public:
  DebugOutputMonitor();
  ~DebugOutputMonitor();
  DebugOutputMonitor(const DebugOutputMonitor&) = delete;
  DebugOutputMonitor& operator=(const DebugOutputMonitor&) = delete;

  bool ok() const { return view_ && thread_.IsValid(); }
  std::vector<std::string> texts();

 private:
  static unsigned __stdcall Run(void* self_raw);

  base::win::ScopedHandle buffer_ready_, data_ready_, mapping_;
  const char* view_;
  volatile LONG stop_;
  base::win::ScopedHandle thread_;
  base::Lock lock_;
  std::vector<std::string> texts_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_DEBUG_OUTPUT_H_
