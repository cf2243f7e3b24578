// The hand-over decision and the start of XoKernel.
#include <windows.h>

#include <string>
#include <vector>

#include "P2PKernel/HandOver.h"
#include "baseclass/DataDirs.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "gtest/gtest.h"
#include "support/capture_logger.h"
#include "support/config_dir.h"
#include "support/test_util.h"

namespace {

using testing_support::CaptureLogger;
using testing_support::ExeDir;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;

// Only spaces separate tokens: tabs stay inside tokens and quotes are ordinary characters, so a
// quoted pair becomes two tokens.
TEST(HandOver, CommandLineIsCutAtBlanksOnly) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> tokens;
  } cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L"a", {L"a"}},
      {L"  a  b  ", {L"a", L"b"}},
      {L"\t", {L"\t"}},
      {L"\"x y\" z", {L"\"x", L"y\"", L"z"}},
      {L"a\tb c", {L"a\tb", L"c"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> tokens;
    SplitCommandLine(c.text, &tokens);
    EXPECT_EQ(c.tokens, tokens);
  }
  // A null line leaves the vector as it was; it is not cleared.
  std::vector<std::wstring> tokens{L"kept"};
  SplitCommandLine(nullptr, &tokens);
  EXPECT_EQ(std::vector<std::wstring>{L"kept"}, tokens);
}

TEST(HandOver, SettingIsReadAsALeadingInteger) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {
      {"1", 1},       {"0", 0},      {"", 0},       {"abc", 0},
      {"-1", -1},     {"  7", 7},    {"\t 3", 3},   {"12ab", 12},
      {"+5", 5},      {"- 5", 0},    {"1 2", 1},    {"99999999999999999999", LONG_MAX},
      {"-99999999999999999999", LONG_MIN},
  };
  // The cases match base-10 strtol: leading whitespace is skipped, one sign is taken, reading
  // stops at the first non-digit, no digits gives 0, and overflow clamps to LONG_MAX or LONG_MIN.
  for (const Case& c : cases) EXPECT_EQ(c.value, ReadLeadingInteger(c.text)) << c.text;
}

TEST(HandOver, ChildCommandLineQuotesThePath) {
  // Only the program path is quoted; the argument text follows one space, unchanged.
  EXPECT_EQ("\"C:\\My Apps\\XoKernel.exe\" a b",
            BuildChildCommandLine("C:\\My Apps\\XoKernel.exe", "a b"));
}

TEST(HandOver, NoArgumentsDecidesAtOnce) {
  CaptureLogger logger;
  // With no tokens the function returns false before reading the setting, so nothing is logged.
  for (const wchar_t* line : {static_cast<const wchar_t*>(nullptr), L"", L"    "})
    EXPECT_FALSE(CheckTesselStartupFor(line, "C:\\x\\TesselClient.exe"));
  EXPECT_EQ(0, logger.print_calls());
}

// Cases that read "lmnetwork.ini" hold the config_dir lock (see CMake).
class HandOverConfig : public testing_support::ConfigDirTest {
 protected:
  // Creates the config directory that SetDual writes "lmnetwork.ini" into.
  void SetUp() override {
    ConfigDirTest::SetUp();
    MakeConfigDir();
  }
  static void SetDual(const char* value) {
    // WriteConfigString returns nonzero on success.
    ASSERT_NE(0, WriteConfigString("lmnetwork.ini", "xokernel", "use_dual_p2p", value));
  }
  // A folder with blanks in its name holding a stand-in "XoKernel.exe".
  static std::string MakeProgramFolder(const ScopedTempDir& temp) {
    const std::string folder = temp.path() + "Tessel Client Folder";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    // The copied fixture writes its command line, as UTF-16, into "XoKernel.exe.args" beside
    // itself; the tests read it back from there.
    EXPECT_TRUE(::CopyFileA((ExeDir() + "fixture_record_args.exe").c_str(),
                            (folder + "\\XoKernel.exe").c_str(), FALSE));
    return folder;
  }
};

TEST_F(HandOverConfig, SettingAboveZeroStartsXoKernelWithTheSameArguments) {
  CaptureLogger logger;
  SetDual("1");
  ScopedTempDir temp;
  const std::string folder = MakeProgramFolder(temp);
  // "频道1" and a quoted argument: passed on in the ANSI code page (936 here
  // would keep the Chinese text; 1252 turns it into '?').
  const wchar_t* line = L"--channel \x9891\x9053" L"1 \"a b\"";
  // Only the folder of this path is used; TesselClient.exe itself need not exist.
  ASSERT_TRUE(CheckTesselStartupFor(line, folder + "\\TesselClient.exe"));

  const std::string record = folder + "\\XoKernel.exe.args";
  // The child runs on its own, and the record file can exist before it has contents, so the test
  // waits first for the file and then for its bytes.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(record); }));
  std::string bytes;
  ASSERT_TRUE(WaitUntil([&] {
    bytes = ReadFileBytes(record);
    return !bytes.empty();
  }));
  const std::wstring received(reinterpret_cast<const wchar_t*>(bytes.data()),
                              bytes.size() / sizeof(wchar_t));
  const std::wstring expected_arguments =
      ::GetACP() == 936 ? std::wstring(line) : L"--channel ??1 \"a b\"";
  std::wstring folder_wide(folder.begin(), folder.end());
  // Blanks in the folder name show that the path is quoted.
  EXPECT_EQ(L"\"" + folder_wide + L"\\XoKernel.exe\" " + expected_arguments, received);

  // The folder is logged without a trailing separator, and success comes last.
  EXPECT_EQ((std::vector<std::string>{
                "CheckTesselStartup shell_start\r\n",
                "CheckTesselStartup use_dual_p2p = 1\r\n",
                "CheckTesselStartup tessel_path = " + folder + "\r\n",
                "startup XoKernel.exe success!\r\n"}),
            logger.texts());
}

TEST_F(HandOverConfig, OtherSettingsKeepTesselClientRunning) {
  ScopedTempDir temp;
  const std::string folder = MakeProgramFolder(temp);
  // nullptr stands for a deleted "lmnetwork.ini"; every value here reads as zero or below.
  const char* values[] = {nullptr, "", "0", "abc", "-1", " -3"};
  for (const char* value : values) {
    if (value) {
      SetDual(value);
    } else {
      ::DeleteFileA((GetConfigDir() + "lmnetwork.ini").c_str());
    }
    EXPECT_FALSE(CheckTesselStartupFor(L"x", folder + "\\TesselClient.exe"))
        << (value ? value : "missing");
  }
  // None of these settings started the child, so no record appeared.
  EXPECT_FALSE(FileExists(folder + "\\XoKernel.exe.args"));
  // Leading blanks and trailing letters still read as a positive number.
  for (const char* value : {"  2", "3abc"}) {
    ::DeleteFileA((folder + "\\XoKernel.exe.args").c_str());
    SetDual(value);
    EXPECT_TRUE(CheckTesselStartupFor(L"x", folder + "\\TesselClient.exe")) << value;
    // The old record is deleted first, so the file found here was written by this start.
    EXPECT_TRUE(WaitUntil([&] { return FileExists(folder + "\\XoKernel.exe.args"); }));
  }
}

TEST_F(HandOverConfig, MissingXoKernelIsLoggedAndDeclined) {
  SetDual("1");
  ScopedTempDir temp;
  const std::string folder = temp.path() + "empty";
  ::CreateDirectoryA(folder.c_str(), nullptr);
  const std::string directory_named_like_it = temp.path() + "withdir";
  ::CreateDirectoryA(directory_named_like_it.c_str(), nullptr);
  ::CreateDirectoryA((directory_named_like_it + "\\XoKernel.exe").c_str(), nullptr);
  // An empty folder and a folder where XoKernel.exe is a directory both count as missing, so the
  // check wants a regular file.
  for (const std::string& dir : {folder, directory_named_like_it}) {
    CaptureLogger logger;
    EXPECT_FALSE(CheckTesselStartupFor(L"x", dir + "\\TesselClient.exe"));
    // Three setup lines come before the failure, which is the fourth line.
    ASSERT_EQ(4u, logger.texts().size());
    EXPECT_EQ("startup XoKernel.exe failed, file is not exist\r\n", logger.texts()[3]);
  }
}

TEST_F(HandOverConfig, FailedStartIsLoggedWithTheErrorCode) {
  SetDual("1");
  ScopedTempDir temp;
  // Exists as a file, but is no program.
  ASSERT_TRUE(testing_support::WriteFileBytes(temp.path() + "XoKernel.exe", "not a program"));
  CaptureLogger logger;
  std::string dir = temp.path();
  // Drops the trailing separator so that "\\TesselClient.exe" names a file directly inside temp,
  // where the fake XoKernel.exe was written.
  dir.pop_back();
  EXPECT_FALSE(CheckTesselStartupFor(L"x", dir + "\\TesselClient.exe"));
  ASSERT_EQ(4u, logger.texts().size());
  // The message has no blank before "failed"; find returns 0 only when the line starts with this
  // text, and the error code follows it.
  EXPECT_EQ(0u, logger.texts()[3].find("startup XoKernel.exefailed,error_code:"));
}

TEST_F(HandOverConfig, NothingIsLoggedWhileLoggingIsOff) {
  SetDual("1");
  ScopedTempDir temp;
  const std::string folder = MakeProgramFolder(temp);
  // A closed logger: the start still succeeds, but print is never called.
  CaptureLogger logger(/*open=*/false);
  EXPECT_TRUE(CheckTesselStartupFor(L"x", folder + "\\TesselClient.exe"));
  EXPECT_EQ(0, logger.print_calls());
}

TEST(ModuleDir, ProgramDirectoryAndFileObject) {
  // Cuts at the last backslash; a name with no backslash comes back unchanged.
  EXPECT_EQ("C:\\Tools\\Host", DirectoryOfPath("C:\\Tools\\Host\\TesselClient.exe"));
  EXPECT_EQ("TesselClient.exe", DirectoryOfPath("TesselClient.exe"));

  // The lock is created before InitModuleDir and deleted only after ReleaseModuleDir.
  CreateModuleDirLock();
  InitModuleDir();
  std::string exe_dir = ExeDir();
  // ExeDir ends with a separator; GetModuleDir does not.
  exe_dir.pop_back();
  EXPECT_EQ(exe_dir, GetModuleDir());

  ScopedTempDir temp;
  std::string dir = temp.path();
  dir.pop_back();
  ASSERT_TRUE(testing_support::WriteFileBytes(dir + "\\XoKernel.exe", "x"));
  ::CreateDirectoryA((dir + "\\folder.exe").c_str(), nullptr);
  zin::CZuFile file(dir.c_str());
  EXPECT_TRUE(file.IsFileExist("XoKernel.exe"));
  EXPECT_FALSE(file.IsFileExist("missing.exe"));
  // A directory named like a program is not reported as a file.
  EXPECT_FALSE(file.IsFileExist("folder.exe"));
  // A name with a separator ignores the directory.
  EXPECT_TRUE(file.IsFileExist((dir + "\\XoKernel.exe").c_str()));
  std::string forward = dir + "/XoKernel.exe";
  // A forward slash also counts as a separator.
  EXPECT_TRUE(file.IsFileExist(forward.c_str()));
  // A relative name with a separator is looked up from the current
  // directory, not from the object's: "sub/in-dir.exe" exists only below the
  // object's directory, "sub/in-cwd.exe" only below the current one.
  ScopedTempDir current;
  ::CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
  ::CreateDirectoryA((current.path() + "sub").c_str(), nullptr);
  ASSERT_TRUE(testing_support::WriteFileBytes(dir + "\\sub\\in-dir.exe", "x"));
  ASSERT_TRUE(testing_support::WriteFileBytes(current.path() + "sub\\in-cwd.exe", "x"));
  // Both results are stored before the working directory is restored, so the checks below run in
  // the original directory.
  char saved_current[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetCurrentDirectoryA(MAX_PATH, saved_current));
  ASSERT_TRUE(::SetCurrentDirectoryA(current.path().c_str()));
  const bool found_in_dir = file.IsFileExist("sub/in-dir.exe");
  const bool found_in_cwd = file.IsFileExist("sub/in-cwd.exe");
  ASSERT_TRUE(::SetCurrentDirectoryA(saved_current));
  EXPECT_FALSE(found_in_dir);
  EXPECT_TRUE(found_in_cwd);

  // A default object takes the module directory; an empty string gives an empty directory.
  EXPECT_EQ(exe_dir, zin::CZuFile().directory());
  EXPECT_EQ("", zin::CZuFile("").directory());
  ReleaseModuleDir();
  // After release the module directory reads as empty.
  EXPECT_EQ("", GetModuleDir());
  DeleteModuleDirLock();
}

}  // namespace
