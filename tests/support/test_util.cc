/*
 * Provides the general helpers that the other support files use: polling against a deadline on a
 * monotonic clock, the executable's folder, a per-test temporary folder, recursive removal, and
 * whole-file reads and writes.
 */
#include "support/test_util.h"

#include <stdio.h>

#include "base/time.h"

namespace testing_support {

bool WaitUntil(const std::function<bool()>& done, DWORD timeout_ms) {
  const double deadline = NowMs() + timeout_ms;
  for (;;) {
    // done is checked before the deadline test, so a condition met right at the deadline still
    // counts; the 5 ms sleep limits how often it polls.
    if (done()) return true;
    if (NowMs() > deadline) return false;
    ::Sleep(5);
  }
}

double NowMs() { return base::MonotonicNowUs() / 1000.0; }

std::string ExeDir() {
  char path[MAX_PATH] = {0};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path);
  // The trailing backslash is kept, so C:\t\a.exe gives C:\t\; with no backslash, rfind gives
  // npos, +1 wraps to 0, and the result is empty.
  return dir.substr(0, dir.rfind('\\') + 1);
}

std::wstring ExeDirW() {
  wchar_t path[MAX_PATH] = {0};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  return dir.substr(0, dir.rfind(L'\\') + 1);
}

ScopedTempDir::ScopedTempDir() {
  char base[MAX_PATH] = {0};
  ::GetTempPathA(MAX_PATH, base);
  // The counter is shared by all instances in the process, and the process id keeps concurrent
  // test processes apart; a name that already exists makes CreateDirectoryA fail, so the loop
  // tries the next number.
  static volatile LONG counter = 0;
  for (;;) {
    char name[MAX_PATH];
    snprintf(name, sizeof(name), "%stessel-test-%lu-%ld\\", base,
             ::GetCurrentProcessId(), ::InterlockedIncrement(&counter));
    if (::CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
  }
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

bool RemoveTree(const std::string& path) {
  std::string dir = path;
  // The trailing backslash is dropped so that child paths get only one separator.
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = dir + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Subfolders are emptied and removed first, since RemoveDirectoryA removes only empty
        // folders.
        RemoveTree(child);
      } else {
        ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(child.c_str());
      }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryA(dir.c_str());
  // True means the path no longer exists, so a path that never existed also gives true.
  return ::GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::string& path) {
  const DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::string& path) {
  const DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A missing or unreadable file gives an empty string, just as an empty file does.
  if (!f) return bytes;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered data, so a failed close also counts as a failed write.
  return fclose(f) == 0 && ok;
}

}  // namespace testing_support
