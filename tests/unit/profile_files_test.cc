// INI access with the bare-name rule, and the per-machine directories.
#include <windows.h>

#include <string>

#include "baseclass/DataDirs.h"
#include "baseclass/ProfileFiles.h"
#include "gtest/gtest.h"
#include "support/config_dir.h"
#include "support/test_util.h"

namespace {

using testing_support::DirExists;
using testing_support::FileExists;
using testing_support::RemoveTree;

// The table pins each mapping case by case. On 9x, 4.0 and an unlisted 4.x minor such as 4.3 give
// 2, 4.10 gives 3, 4.90 gives 4, 3.10 gives 0, and 5.0 falls back to 2. On NT every 4.x minor
// gives 5, 5.0 to 5.2 give 6 to 8, 6.0 gives 9, 6.1 to 6.3 give 11 to 13, and anything else, such
// as 6.4, 10.0, 3.51, 5.3 or 0.0, gives 1.
TEST(DataDirs, VersionCodeTable) {
  struct Case {
    bool nt;
    DWORD major, minor;
    int code;
  } cases[] = {
      {false, 3, 10, 0}, {false, 4, 0, 2},  {false, 4, 10, 3}, {false, 4, 90, 4},
      {false, 4, 3, 2},  {false, 5, 0, 2},  {true, 4, 0, 5},   {true, 4, 7, 5},
      {true, 5, 0, 6},   {true, 5, 1, 7},   {true, 5, 2, 8},   {true, 6, 0, 9},
      {true, 6, 1, 11},  {true, 6, 2, 12},  {true, 6, 3, 13},  {true, 6, 4, 1},
      {true, 10, 0, 1},  {true, 3, 51, 1},  {true, 5, 3, 1},   {true, 0, 0, 1},
  };
  // Every row passes true as the second argument, so only the path with version numbers is checked
  // here. The failure message names the platform and version, e.g. "NT 6.1".
  for (const Case& c : cases)
    EXPECT_EQ(c.code, OSVersionCodeFor(c.nt, true, c.major, c.minor))
        << (c.nt ? "NT " : "9x ") << c.major << "." << c.minor;
  // No version block: 1 on NT, 2 elsewhere.
  EXPECT_EQ(1, OSVersionCodeFor(true, false, 6, 1));
  EXPECT_EQ(2, OSVersionCodeFor(false, false, 4, 10));
}

TEST(DataDirs, RootFollowsTheVersionCode) {
  // Codes 0 through 13 cover every value the table can produce, plus 10, which no row yields and
  // which still takes the older root.
  for (int code = 0; code <= 13; ++code) {
    // Only codes 9, 11, 12 and 13 choose the "\Users\Public\" suffix. Every other code gets the
    // "Documents and Settings" one.
    const bool users_public = code == 9 || code == 11 || code == 12 || code == 13;
    EXPECT_STREQ(users_public ? "\\Users\\Public\\"
                              : "\\Documents and Settings\\All Users\\Application Data\\",
                 PublicDataRootSuffix(code))
        << code;
  }
}

TEST(DataDirs, DriveComesFromTheWindowsDirectory) {
  // The drive is the text before the first backslash, kept in its original case.
  EXPECT_EQ("C:", SystemDriveFromWindowsDir("C:\\Windows"));
  EXPECT_EQ("D:", SystemDriveFromWindowsDir("D:\\WINDOWS"));
  EXPECT_EQ("C:", SystemDriveFromWindowsDir(nullptr));  // the query failed
  // Empty input falls back to "C:" just as a null pointer does. So does a path that starts with a
  // backslash and has nothing before it.
  EXPECT_EQ("C:", SystemDriveFromWindowsDir(""));
  EXPECT_EQ("C:", SystemDriveFromWindowsDir("\\Windows"));
  // A string without any backslash comes back whole, so "WINDOWS" is returned as the drive.
  EXPECT_EQ("WINDOWS", SystemDriveFromWindowsDir("WINDOWS"));
}

// These values hold only on the test machine, where code 11 selects the public root. The product,
// Config and Data directories each add one level and end with a backslash.
TEST(DataDirs, DirectoriesOfThisSystem) {
  // Wine reports Windows 7 with the Windows directory on C:.
  EXPECT_EQ(11, GetOSVersionCode());
  EXPECT_EQ("C:", GetSystemDrive());
  EXPECT_EQ("C:\\Users\\Public\\", GetPublicDataRoot());
  EXPECT_EQ("C:\\Users\\Public\\Korvane\\KorvaneTessel\\", GetProductDataDir());
  EXPECT_EQ("C:\\Users\\Public\\Korvane\\KorvaneTessel\\Config\\", GetConfigDir());
  EXPECT_EQ("C:\\Users\\Public\\Korvane\\KorvaneTessel\\Data\\", GetDataDir());
  // Two calls must give equal strings.
  EXPECT_EQ(GetConfigDir(), GetConfigDir());
}

// A name containing a backslash is used unchanged, whether absolute ("D:\cfg\a.ini") or relative
// ("cfg\a.ini"). Any other name, even one with forward slashes, is appended to the directory.
TEST(ProfileFiles, BareNameRule) {
  const std::string dir = "C:\\cfg\\";
  EXPECT_EQ("C:\\cfg\\p2pnetwork.ini", ApplyBareNameRule("p2pnetwork.ini", dir));
  EXPECT_EQ("D:\\cfg\\a.ini", ApplyBareNameRule("D:\\cfg\\a.ini", dir));
  EXPECT_EQ("cfg\\a.ini", ApplyBareNameRule("cfg\\a.ini", dir));
  EXPECT_EQ("C:\\cfg\\cfg/a.ini", ApplyBareNameRule("cfg/a.ini", dir));
  // A null name yields the directory itself.
  EXPECT_EQ("C:\\cfg\\", ApplyBareNameRule(nullptr, dir));
  // A 400-character name is appended in full, so the rule sets no length limit of its own.
  EXPECT_EQ("C:\\cfg\\" + std::string(400, 'n'),
            ApplyBareNameRule(std::string(400, 'n').c_str(), dir));
  // ResolveProfileFileName resolves a bare name against the config directory shown in the test
  // above.
  EXPECT_EQ("C:\\Users\\Public\\Korvane\\KorvaneTessel\\Config\\lmnetwork.ini",
            ResolveProfileFileName("lmnetwork.ini"));
}

// These cases hold the "config_dir" lock (see tests/unit/CMakeLists.txt).
using testing_support::ConfigDirTest;

TEST_F(ConfigDirTest, BareNamesReadAndWriteInTheConfigDirectory) {
  // The directory must exist before writing; the last test in this file shows that a write into a
  // missing config directory returns 0.
  MakeConfigDir();
  EXPECT_NE(0, WriteConfigString("tessel_test.ini", "Debug", "show_windows", "1"));
  EXPECT_NE(0, WriteConfigString("tessel_test.ini", "Debug", "name", "value"));
  EXPECT_TRUE(FileExists(GetConfigDir() + "tessel_test.ini"));
  // ReadConfigInt gives 0 for a missing key, so a stored zero and an absent entry read the same.
  EXPECT_EQ(1u, ReadConfigInt("tessel_test.ini", "Debug", "show_windows"));
  EXPECT_EQ(0u, ReadConfigInt("tessel_test.ini", "Debug", "missing"));
  char buffer[64] = {0};
  ReadConfigString("tessel_test.ini", "Debug", "name", "dflt", buffer, sizeof(buffer));
  EXPECT_STREQ("value", buffer);
  ReadConfigString("tessel_test.ini", "Debug", "missing", "dflt", buffer, sizeof(buffer));
  EXPECT_STREQ("dflt", buffer);
  // A null default empties the buffer rather than leaving its earlier "dflt" text.
  ReadConfigString("tessel_test.ini", "Debug", "missing", nullptr, buffer, sizeof(buffer));
  EXPECT_STREQ("", buffer);
  // A value longer than the buffer is cut to the buffer less one character.
  char small[4];
  ReadConfigString("tessel_test.ini", "Debug", "name", nullptr, small, sizeof(small));
  EXPECT_STREQ("val", small);
}

// A path with a backslash bypasses the config directory, so the write succeeds even though that
// directory is never made.
TEST_F(ConfigDirTest, NamesWithABackslashAreUsedAsGiven) {
  testing_support::ScopedTempDir temp;
  const std::string full = temp.path() + "a.ini";
  EXPECT_NE(0, WriteConfigString(full.c_str(), "s", "k", "7"));
  EXPECT_TRUE(FileExists(full));
  EXPECT_EQ(7u, ReadConfigInt(full.c_str(), "s", "k"));
  EXPECT_FALSE(DirExists(GetConfigDir()));
}

TEST_F(ConfigDirTest, MissingConfigDirectoryGivesDefaultsAndCreatesNothing) {
  // The product directory may already exist from earlier runs, so only its state before and after
  // is compared.
  const bool product_dir_existed = DirExists(GetProductDataDir());
  EXPECT_EQ(0u, ReadConfigInt("p2pnetwork.ini", "Debug", "show_windows"));
  char buffer[16] = {0};
  ReadConfigString("lmnetwork.ini", "xokernel", "use_dual_p2p", "0", buffer, sizeof(buffer));
  EXPECT_STREQ("0", buffer);
  EXPECT_EQ(0, WriteConfigString("lmnetwork.ini", "stat", "starttime", "0"));
  EXPECT_FALSE(DirExists(GetConfigDir()));
  EXPECT_EQ(product_dir_existed, DirExists(GetProductDataDir()));
}

}  // namespace
