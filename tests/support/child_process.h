#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <windows.h>

#include <string>
#include <vector>

#include "base/scoped_handle.h"

namespace testing_support {

// A program started by a test. Terminated (exit code 99) when the object
// goes while it still runs, so no test leaves a process behind.
class ChildProcess {
 public:
  static constexpr DWORD kStillRunning = STILL_ACTIVE;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs |exe| with the command line "<exe in quotes> <arguments>" (just
  // the quoted path when |arguments| is empty), in the folder of |exe|.
  bool Start(const std::wstring& exe, const std::wstring& arguments);
  // The exit code, or kStillRunning when it has not ended within |ms|.
  DWORD Wait(DWORD ms);
  bool IsRunning();
  void Terminate();
  DWORD id() const { return id_; }

 private:
  base::win::ScopedHandle process_;
  DWORD id_ = 0;
};

// Sets environment variables of the test process, which children inherit,
// and puts the old values back when it goes.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  void Set(const std::wstring& name, const std::wstring& value);

 private:
  struct Saved {
    std::wstring name;
    std::wstring value;
    bool existed;
  };
  std::vector<Saved> saved_;
};

// The first top-level window of process |pid| whose class (when given) and
// title (when given) match and, when |visible_only|, that is visible; null
// when there is none.
HWND FindTopWindow(DWORD pid, const wchar_t* window_class, const wchar_t* title,
                   bool visible_only = false);

std::wstring Widen(const std::string& ansi);
bool CopyFileTo(const std::wstring& from, const std::wstring& to);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_
