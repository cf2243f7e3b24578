#ifndef TESTS_SUPPORT_CRASH_FILES_H_
#define TESTS_SUPPORT_CRASH_FILES_H_

#include <windows.h>

#include <string>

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

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CRASH_FILES_H_
