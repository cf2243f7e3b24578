#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <windows.h>

#include <string>

#include "base/scoped_handle.h"

namespace testing_support {

// A program started by a test. One still running when the object goes is
// terminated, so that a failed test leaves nothing behind.
class ChildProcess {
 public:
  ChildProcess() : id_(0) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // |program| is a path; |arguments| follow it on the command line as given.
  bool Start(const std::string& program, const std::string& arguments);
  // True with the exit code when the process ended within |timeout_ms|.
  bool WaitForExit(DWORD timeout_ms, DWORD* exit_code);

  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.Get(); }

 private:
  base::win::ScopedHandle process_;
  DWORD id_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_
