/*
 * Starts, waits on and ends child processes for tests, saves and restores environment variables,
 * finds a process's top-level windows and converts ANSI text to wide. ChildProcess owns the
 * process handle: Start fills it, Wait and IsRunning poll it, and the destructor terminates a
 * child that still runs.
 */
#include "support/child_process.h"

#include <stdio.h>

#include <vector>

namespace testing_support {

ChildProcess::~ChildProcess() {
  if (IsRunning()) Terminate();
}

bool ChildProcess::Start(const std::wstring& exe, const std::wstring& arguments) {
  // The quotes keep a path with spaces, such as "...\Xo Host\XoKernel.exe", one argument.
  std::wstring command_line = L"\"" + exe + L"\"";
  if (!arguments.empty()) command_line += L" " + arguments;
  // CreateProcessW may write into the command line, so it gets a writable, terminated copy.
  std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
  buffer.push_back(L'\0');
  // The child's working directory keeps the trailing backslash, e.g. "C:\t\Xo Host\" for "C:\t\Xo
  // Host\XoKernel.exe".
  const std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Seen once under Wine: a start right after the program was copied
  // failed. Such a failure is said, with its code, and tried again.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         folder.c_str(), &startup, &info))
      break;
    const DWORD error = ::GetLastError();
    fprintf(stderr, "CreateProcessW(%ls) failed with %lu (attempt %d)\n", exe.c_str(),
            error, attempt);
    // At most three attempts, 200 ms apart; after a failure process_ and id_ are left unchanged.
    if (attempt == 3) return false;
    ::Sleep(200);
  }
  ::CloseHandle(info.hThread);
  // Only the process handle is kept; the thread handle was closed just above.
  process_.Set(info.hProcess);
  id_ = info.dwProcessId;
  return true;
}

DWORD ChildProcess::Wait(DWORD ms) {
  if (!process_.IsValid()) return kStillRunning;
  // A timeout and a failed wait both read as kStillRunning.
  if (::WaitForSingleObject(process_.Get(), ms) != WAIT_OBJECT_0) return kStillRunning;
  // If GetExitCodeProcess fails, code keeps kStillRunning.
  DWORD code = kStillRunning;
  ::GetExitCodeProcess(process_.Get(), &code);
  return code;
}

bool ChildProcess::IsRunning() {
  return process_.IsValid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

void ChildProcess::Terminate() {
  // Exit code 99 marks a killed child; the wait of up to 10 s lets it end before the caller goes
  // on.
  if (!process_.IsValid()) return;
  ::TerminateProcess(process_.Get(), 99);
  ::WaitForSingleObject(process_.Get(), 10000);
}

ScopedEnvironment::~ScopedEnvironment() {
  // Reverse order makes a name set twice end with its value from before the first Set. Example: A
  // unset, Set(A,"1"), Set(A,"2") saves {A, absent} then {A,"1"}; restoring puts "1" back, then
  // deletes A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    ::SetEnvironmentVariableW(it->name.c_str(), it->existed ? it->value.c_str() : nullptr);
}

void ScopedEnvironment::Set(const std::wstring& name, const std::wstring& value) {
  Saved saved = {name, L"", false};
  wchar_t old[4096];
  const DWORD n = ::GetEnvironmentVariableW(name.c_str(), old, 4096);
  // n is 0 when the variable is unset or empty and at least 4096 when it does not fit; either way
  // it is recorded as absent, so the destructor deletes it.
  if (n > 0 && n < 4096) {
    saved.value = old;
    saved.existed = true;
  }
  saved_.push_back(saved);
  ::SetEnvironmentVariableW(name.c_str(), value.c_str());
}

namespace {

struct TopWindowSearch {
  DWORD pid;
  const wchar_t* window_class;
  const wchar_t* title;
  bool visible_only;
  HWND found;
};

BOOL CALLBACK MatchTopWindow(HWND window, LPARAM param) {
  TopWindowSearch* search = reinterpret_cast<TopWindowSearch*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  // Returning TRUE moves on to the next window; only a full match returns FALSE and stops the
  // enumeration.
  if (pid != search->pid) return TRUE;
  wchar_t text[256] = {0};
  if (search->window_class) {
    ::GetClassNameW(window, text, 255);
    if (wcscmp(text, search->window_class) != 0) return TRUE;
  }
  if (search->title) {
    ::GetWindowTextW(window, text, 255);
    if (wcscmp(text, search->title) != 0) return TRUE;
  }
  if (search->visible_only && !::IsWindowVisible(window)) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

HWND FindTopWindow(DWORD pid, const wchar_t* window_class, const wchar_t* title,
                   bool visible_only) {
  TopWindowSearch search = {pid, window_class, title, visible_only, nullptr};
  ::EnumWindows(&MatchTopWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring Widen(const std::string& ansi) {
  // The first call only measures; n is 0 for empty input or a failed conversion, which gives an
  // empty string.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      nullptr, 0);
  std::wstring wide(n, L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], n);
  return wide;
}

bool CopyFileTo(const std::wstring& from, const std::wstring& to) {
  return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

}  // namespace testing_support
