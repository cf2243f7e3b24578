#include "support/child_process.h"

#include <vector>

namespace testing_support {

ChildProcess::~ChildProcess() {
  if (process_.IsValid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.Get(), 0xDEAD);
    ::WaitForSingleObject(process_.Get(), 10000);
  }
}

bool ChildProcess::Start(const std::string& program, const std::string& arguments) {
  std::string line = "\"" + program + "\" " + arguments;
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  process_.Set(info.hProcess);
  id_ = info.dwProcessId;
  return true;
}

bool ChildProcess::WaitForExit(DWORD timeout_ms, DWORD* exit_code) {
  if (!process_.IsValid() || ::WaitForSingleObject(process_.Get(), timeout_ms) != WAIT_OBJECT_0) {
    return false;
  }
  return ::GetExitCodeProcess(process_.Get(), exit_code) != FALSE;
}

}  // namespace testing_support
