#ifndef TESTS_SUPPORT_CRASH_FILES_H_
#define TESTS_SUPPORT_CRASH_FILES_H_

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

// The text of |member|, which must be exactly one gzip member; a test
// failure (and whatever inflated) otherwise.
std::string GunzipSingleMember(const std::string& member);

// The exception stream of a minidump file.
struct DumpException {
  bool found;
  DWORD thread;
  DWORD code;
};
DumpException ReadDumpException(const std::string& path);

// The streams that a crash's minidump must fill: the exception with the
// faulting thread's context, the thread list and the module list. Parts
// that are missing or lie outside the file stay empty.
struct DumpStreams {
  DumpException exception;
  DWORD64 exception_address;
  DWORD64 context_pc;              // of the exception's context; 0 without one
  std::vector<DWORD> threads;      // the thread list's identifiers
  size_t threads_with_context;     // threads whose whole context it holds
  std::vector<std::string> modules;  // the module list's paths

  bool HasThread(DWORD id) const;
  bool HasModule(const std::string& path) const;  // regardless of case
};
DumpStreams ReadDumpStreams(const std::string& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CRASH_FILES_H_
