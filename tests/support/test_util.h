#ifndef TESTS_SUPPORT_TEST_UTIL_H_
#define TESTS_SUPPORT_TEST_UTIL_H_

#include <windows.h>

#include <functional>
#include <string>

namespace testing_support {

// Polls |done| until it holds or |timeout_ms| has passed; true when it held.
bool WaitUntil(const std::function<bool()>& done, DWORD timeout_ms = 10000);

// Milliseconds from a monotonic clock.
double NowMs();

// The folder of the running test executable, with a trailing backslash;
// fixture DLLs are built next to it.
std::string ExeDir();
std::wstring ExeDirW();

// Makes a fresh empty folder under the system's temporary folder and removes
// it, with everything in it, when destroyed.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  // With a trailing backslash.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes a folder tree; true when it is gone.
bool RemoveTree(const std::string& path);
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEST_UTIL_H_
