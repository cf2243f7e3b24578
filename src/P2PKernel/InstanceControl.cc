/*
 * Finds another running copy of the edition's program by its lowercased executable name. If that
 * copy's file version ranks below the version of the rule's comparison file, the copy is
 * terminated. FindOtherProcess walks a process snapshot, skips the own process ID, opens a
 * terminate handle and reads the executable path from a module snapshot. CheckRunningInstanceFor
 * compares the two versions. GetOwnExecutablePath serves the hand-over.
 */
#include "P2PKernel/InstanceControl.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "baseclass/TextConvert.h"
#include "baseclass/VersionResource.h"

namespace {

// Length of a fixed-size field's text, never past the field.
int FieldLength(const wchar_t* text, int size) {
  int n = 0;
  while (n < size && text[n]) ++n;
  return n;
}

}  // namespace

std::string GetOwnExecutablePath() {
  // One spare character: XP leaves a cut path without a terminator.
  char path[MAX_PATH + 1] = {0};
  // The buffer has MAX_PATH + 1 characters, but only MAX_PATH is passed. A length of 0 means
  // failure, and MAX_PATH or more means a cut path; both give an empty string.
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(path, length);
}

// The text is lowered in a copy and the input is left unchanged; for example, "XoKernel.EXE"
// becomes "xokernel.exe". An empty text skips the call.
std::string LowerAnsi(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  if (!buffer.empty())
    ::CharLowerBuffA(buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::string(buffer.begin(), buffer.end());
}

bool IsSameProcessName(const std::string& exe_name_utf8,
                       const std::string& lowered_target) {
  return LowerAnsi(exe_name_utf8) == lowered_target;
}

std::string FindOtherProcess(const std::string& process_name,
                             base::win::ScopedHandle* process) {
  // The handle is cleared first, so a failed search never leaves a handle from an earlier call.
  process->Close();
  base::win::ScopedHandle snapshot(
      ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid()) return std::string();

  const std::string target = LowerAnsi(process_name);
  const DWORD own_id = ::GetCurrentProcessId();
  PROCESSENTRY32W entry;
  // dwSize must be set before Process32FirstW.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
       more = ::Process32NextW(snapshot.Get(), &entry)) {
    const std::string name = WideToUtf8(
        entry.szExeFile, FieldLength(entry.szExeFile, MAX_PATH));
    if (!IsSameProcessName(name, target) || entry.th32ProcessID == own_id)
      continue;

    // The first match is the other copy; later ones are not looked at.
    base::win::ScopedHandle modules(
        ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID));
    if (!modules.IsValid()) return std::string();
    // The handle may be null when access is denied. The caller checks IsValid before terminating.
    process->Set(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    MODULEENTRY32W module;
    module.dwSize = sizeof(module);
    // The first module entry is the executable.
    if (!::Module32FirstW(modules.Get(), &module)) return std::string();
    return WideToAnsi(module.szExePath, FieldLength(module.szExePath, MAX_PATH));
  }
  return std::string();
}

bool CheckRunningInstanceFor(const InstanceRule& rule) {
  base::win::ScopedHandle process;
  const std::string running_path = FindOtherProcess(rule.process_name, &process);
  // An empty path, whether there is no other copy or some step failed, returns false, and start-up
  // does not go on.
  if (running_path.empty()) return false;

  // Each CVersionResource lives in its own block and is destroyed before the next one is made.
  VersionWords running, own;
  {
    CVersionResource version(running_path.c_str());
    running = version.file_version();
  }
  {
    CVersionResource version(rule.comparison_file.c_str());
    own = version.file_version();
  }
  // A result of zero or more returns false, and the running copy is left alone.
  if (CompareVersionWords(running, own) >= 0) return false;
  // Older: make room. Without a handle both copies run on.
  if (process.IsValid()) ::TerminateProcess(process.Get(), 0);
  // Returns true even when the handle is null or TerminateProcess fails.
  return true;
}

std::string FindOtherClientProcess(base::win::ScopedHandle* process) {
  return FindOtherProcess(EditionInstanceRule().process_name, process);
}

// Uses the rule of the edition linked into the program.
bool CheckRunningInstance() {
  return CheckRunningInstanceFor(EditionInstanceRule());
}
