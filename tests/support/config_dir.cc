/*
 * SetUp requires the shared configuration directory to be removable, TearDown removes it ignoring
 * failure, and MakeConfigDir builds Korvane\KorvaneTessel\Config one level at a time, checking
 * only the end result.
 */
#include "support/config_dir.h"

#include <windows.h>

#include <string>

#include "baseclass/DataDirs.h"
#include "support/test_util.h"

namespace testing_support {

void ConfigDirTest::SetUp() { ASSERT_TRUE(RemoveTree(GetConfigDir())); }

void ConfigDirTest::TearDown() { RemoveTree(GetConfigDir()); }

void ConfigDirTest::MakeConfigDir() {
  std::string path = GetPublicDataRoot();
  for (const char* part : {"Korvane", "KorvaneTessel", "Config"}) {
    path += std::string(part) + "\\";
    ::CreateDirectoryA(path.c_str(), nullptr);
  }
  ASSERT_TRUE(DirExists(GetConfigDir()));
}

}  // namespace testing_support
