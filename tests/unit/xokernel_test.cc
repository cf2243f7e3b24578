// XoKernel's data folder, INI-path rule, file object, engine tasks and
// update check, with its edition linked.
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "P2PKernel/KernelEngine.h"
#include "P2PKernel/LoadBrivoTask.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "crashreport/CrashFiles.h"
#include "gtest/gtest.h"
#include "support/capture_logger.h"
#include "support/child_process.h"
#include "support/crash_files.h"
#include "support/data_folder.h"
#include "support/test_util.h"
#include "xokernel/CrashFolder.h"
#include "xokernel/DataFolder.h"
#include "xokernel/LumoCheckTask.h"

namespace {

using testing_support::CaptureLogger;
using testing_support::DirExists;
using testing_support::ExeDir;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;
using testing_support::XoDataFolder;

// Checks the pure path rule against a fixed root first, then the live value: GetDataFolder hands
// back a reference to one string, so two calls give the same address, and its text is APPDATA plus
// the same two-level suffix.
TEST(XoDataFolder, FolderUnderTheUsersApplicationData) {
  EXPECT_EQ("D:\\Profiles\\AppData\\Korvane Video\\Marlo",
            DataFolderFor("D:\\Profiles\\AppData"));
  const std::string& folder = GetDataFolder();
  EXPECT_EQ(&folder, &GetDataFolder());  // one record per process
  char app_data[MAX_PATH] = {0};
  ASSERT_TRUE(::GetEnvironmentVariableA("APPDATA", app_data, MAX_PATH));
  EXPECT_EQ(std::string(app_data) + "\\Korvane Video\\Marlo", folder);
  EXPECT_EQ(XoDataFolder(), folder);

  // The buffer runs 8 bytes past the 520 that GetDataFolderBuffer fills. Pre-filling with 'X'
  // shows that every byte from the path's end through index 519 is zeroed and that byte 520 is
  // left alone, so exactly 520 bytes are written.
  char buffer[520 + 8];
  memset(buffer, 'X', sizeof(buffer));
  GetDataFolderBuffer(buffer);
  EXPECT_EQ(folder, std::string(buffer));
  for (size_t i = folder.size(); i < 520; ++i) ASSERT_EQ('\0', buffer[i]);
  EXPECT_EQ('X', buffer[520]);
  GetDataFolderBuffer(nullptr);  // does nothing
}

TEST(XoDataFolder, IniNamesByWindowsVersion) {
  const std::string folder = "D:\\Profiles\\AppData\\Korvane Video\\Marlo";
  struct Case {
    const char* name;
    bool vista;
    std::string expected;
  } cases[] = {
      {"lmnetwork.ini", true, folder + "\\lmnetwork.ini"},
      {"lmnetwork.ini", false, "lmnetwork.ini"},
      {"C:\\x\\p2pnetwork.ini", true, "C:\\x\\p2pnetwork.ini"},
      {"C:\\x\\p2pnetwork.ini", false, "C:\\x\\p2pnetwork.ini"},
      {"sub\\a.ini", true, "sub\\a.ini"},
      {"sub/a.ini", true, folder + "\\sub/a.ini"},
  };
  // The table traces XoProfileFileName. On Vista or later, a bare name gets the folder and a
  // backslash in front of it. Before Vista, a bare name comes back unchanged. A name holding a
  // backslash comes back unchanged either way. A forward slash does not count, so "sub/a.ini" is
  // still prefixed.
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, XoProfileFileName(c.name, c.vista, folder))
        << c.name << (c.vista ? " vista" : " xp");
  EXPECT_TRUE(IsVistaOrLater());  // Wine reports Windows 7 by default
}

TEST(XoUpdateCheck, RelaunchOnlyAfterMoreThanFiveMinutes) {
  struct Case {
    DWORD last, now;
    bool due;
  } cases[] = {
      {0, 5, true},                   // no attempt yet
      {1000, 301000, false},          // exactly 300000 ms
      {1000, 301001, true},           // 300001 ms
      {4294967000u, 299704, false},   // wrapped: 300000 ms
      {4294967000u, 299705, true},    // wrapped: 300001 ms
      {5000, 5000, false},
  };
  // The boundary rows show that a nonzero last time is due only when now minus last, in 32-bit
  // unsigned arithmetic, exceeds 300000. For example, with last 4294967000 and now 299705, the
  // elapsed time is 296 + 299705 = 300001, so it is due. Equal times give 0 elapsed and are not
  // due.
  for (const Case& c : cases)
    EXPECT_EQ(c.due, lumokernel::IsUpdateLaunchDue(c.last, c.now)) << c.last << " " << c.now;
}

TEST(XoCrashFolder, DataFolderElseTheProgramsDirectory) {
  const std::string data = "D:\\Profiles\\AppData\\Korvane Video\\Marlo";
  // CrashFolderFor prefers a non-empty data folder. Otherwise it takes the program path up to its
  // last backslash. With no backslash, or an empty path, the result is empty rather than the
  // current directory.
  EXPECT_EQ(data, CrashFolderFor(data, "C:\\Tools\\XoKernel.exe"));
  EXPECT_EQ("C:\\Tools", CrashFolderFor("", "C:\\Tools\\XoKernel.exe"));
  EXPECT_EQ("", CrashFolderFor("", "XoKernel.exe"));
  EXPECT_EQ("", CrashFolderFor("", ""));
  // The notice switch beside the program; a path without a backslash stays
  // whole.
  EXPECT_EQ("C:\\Tools\\p2pnetwork.ini", CrashNoticeProfileFor("C:\\Tools\\XoKernel.exe"));
  // Unlike CrashFolderFor, this does not fall back to empty. The whole path is used as the
  // directory and the file name is appended.
  EXPECT_EQ("XoKernel.exe\\p2pnetwork.ini", CrashNoticeProfileFor("XoKernel.exe"));

  // In this process the data folder resolves, so every crash file name is built on it. The dump
  // path is the only wide string.
  EXPECT_EQ(XoDataFolder(), GetCrashFolder());
  EXPECT_EQ(testing_support::Widen(XoDataFolder()) + L"\\kernel.dmp", CrashDumpPath());
  EXPECT_EQ(XoDataFolder() + "\\exception.ini", CrashExceptionProfile());
  EXPECT_EQ(XoDataFolder() + "\\kernelerr.dat", CrashReportPath());
}

// The edition's rules on the real data folder.
class XoEditionTest : public testing_support::DataFolderTest {
 protected:
  // Copies the argument-recording fixture over any existing file under the helper's name, since
  // the fail-if-exists flag is FALSE.
  static void InstallHelper() {
    ASSERT_TRUE(::CopyFileA((ExeDir() + "fixture_record_args.exe").c_str(),
                            (XoDataFolder() + "\\LumoUpd.exe").c_str(), FALSE));
  }
  // The log lines of the update check that mention the helper.
  static int Lines(CaptureLogger& logger, const char* needle) {
    int n = 0;
    // Adds the bool, so a line counts once however often the needle appears in it.
    for (const std::string& text : logger.texts())
      n += text.find(needle) != std::string::npos;
    return n;
  }
};

// Before MakeDataFolder the folder is absent. Writes return 0, reads fall back to 0 or the given
// default, and none of these calls creates the directory, as the check on the next lines confirms.
TEST_F(XoEditionTest, BareIniNamesLieInTheDataFolderWhichNothingCreates) {
  // No data folder: reads give their defaults, writes fail, nothing is made.
  EXPECT_EQ(0, WriteConfigString("lmnetwork.ini", "stat", "starttime", "7"));
  EXPECT_EQ(0u, ReadConfigInt("lmnetwork.ini", "stat", "starttime"));
  char text[16] = "";
  ReadConfigString("lmnetwork.ini", "stat", "starttime", "none", text, sizeof(text));
  EXPECT_STREQ("none", text);
  // Built while the folder is still missing, yet the check further down shows its directory is
  // still the data folder path.
  zin::CZuFile in_folder;
  EXPECT_FALSE(in_folder.IsFileExist("LumoUpd.exe"));
  EXPECT_FALSE(DirExists(XoDataFolder()));

  MakeDataFolder();
  EXPECT_NE(0, WriteConfigString("lmnetwork.ini", "stat", "starttime", "7"));
  EXPECT_TRUE(FileExists(XoDataFolder() + "\\lmnetwork.ini"));
  EXPECT_EQ(7u, ReadConfigInt("lmnetwork.ini", "stat", "starttime"));
  // A name with a backslash is used as it is.
  ScopedTempDir temp;
  // The temp path contains a backslash, so the write lands there and not in the data folder.
  const std::string elsewhere = temp.path() + "p2pnetwork.ini";
  EXPECT_NE(0, WriteConfigString(elsewhere.c_str(), "Debug", "show_windows", "1"));
  EXPECT_TRUE(FileExists(elsewhere));
  EXPECT_FALSE(FileExists(XoDataFolder() + "\\p2pnetwork.ini"));

  // A file object without a directory looks in the data folder.
  EXPECT_EQ(XoDataFolder(), in_folder.directory());
  EXPECT_FALSE(in_folder.IsFileExist("LumoUpd.exe"));
  InstallHelper();
  EXPECT_TRUE(in_folder.IsFileExist("LumoUpd.exe"));
  EXPECT_TRUE(in_folder.IsFileExist("lmnetwork.ini"));
}

TEST_F(XoEditionTest, UpdateCheckJoinsTheEngineOnlyWhenSwitchedOn) {
  struct Case {
    const char* ini;  // null: no "p2pnetwork.ini"
    size_t tasks;
  } cases[] = {
      {nullptr, 1},
      {"[Debug]\r\ncheck_lumostream=1\r\n", 2},
      {"[Debug]\r\ncheck_lumostream=5\r\n", 2},
      {"[Debug]\r\ncheck_lumostream=0\r\n", 1},
      {"[Debug]\r\ncheck_lumostream=abc\r\n", 1},
      {"[debug]\r\nshow_windows=1\r\n", 1},
  };
  MakeDataFolder();
  // Each case deletes and rewrites the INI file so no switch carries over. The first task is
  // always CLoadBrivoTask. CLumoCheckTask is appended only for the nonzero values 1 and 5. A value
  // of 0, the text "abc" or a missing key leaves one task.
  for (const Case& c : cases) {
    ::DeleteFileA((XoDataFolder() + "\\p2pnetwork.ini").c_str());
    if (c.ini) WriteDataFile("p2pnetwork.ini", c.ini);
    lumokernel::KernelTaskList tasks;
    lumokernel::AddEditionKernelTasks(&tasks);
    ASSERT_EQ(c.tasks, tasks.size()) << (c.ini ? c.ini : "no file");
    EXPECT_NE(nullptr, dynamic_cast<lumokernel::CLoadBrivoTask*>(tasks[0].get()));
    if (c.tasks == 2) {
      EXPECT_NE(nullptr, dynamic_cast<lumokernel::CLumoCheckTask*>(tasks[1].get()));
    }
  }
  // The edition's engine waits 2000 ms on exit and does not log stop progress.
  const lumokernel::KernelEngineConfig config = lumokernel::EditionEngineConfig();
  EXPECT_EQ(2000u, config.exit_wait_ms);
  EXPECT_FALSE(config.log_stop_progress);
}

TEST_F(XoEditionTest, HelperStartsFromTheDataFolderAndIsLogged) {
  CaptureLogger logger;
  // Missing: no start, no line.
  lumokernel::LaunchUpdater();
  EXPECT_EQ(0, logger.print_calls());
  MakeDataFolder();
  ::CreateDirectoryA((XoDataFolder() + "\\LumoUpd.exe").c_str(), nullptr);
  lumokernel::LaunchUpdater();  // a folder of that name is no helper
  EXPECT_EQ(0, logger.print_calls());
  ::RemoveDirectoryA((XoDataFolder() + "\\LumoUpd.exe").c_str());

  // A file that is no program: the failure line with the system's code.
  WriteDataFile("LumoUpd.exe", "not a program");
  lumokernel::LaunchUpdater();
  // A file that fails to start gives exactly one debug-level line from the "lumokernel" module.
  // The regex requires a nonzero decimal error code after the colon.
  ASSERT_EQ(1, logger.print_calls());
  EXPECT_EQ(zin::logger::LOG_DEBUG, logger.lines()[0].level);
  EXPECT_EQ("lumokernel", logger.lines()[0].module);
  // "启动lumoupdate.exe失败,错误代码:%d\r\n" in code page 1252.
  EXPECT_TRUE(std::regex_match(logger.texts()[0],
                               std::regex("\\?\\?lumoupdate\\.exe\\?\\?,\\?{4}:[1-9][0-9]*\r\n")))
      << logger.texts()[0];

  // A real one starts, is not waited for, and starts again at once when
  // asked: two records.
  InstallHelper();
  // Two calls in a row both launch. LaunchUpdater itself applies no five-minute gate; that lives
  // in IsUpdateLaunchDue and the task.
  lumokernel::LaunchUpdater();
  lumokernel::LaunchUpdater();
  // "启动lumoupdate.exe成功!\r\n" in code page 1252.
  EXPECT_EQ(2, Lines(logger, "lumoupdate.exe\?\?!\r\n"));
  // Launches are not awaited, so the test polls until the fixture has recorded two runs.
  EXPECT_TRUE(WaitUntil([] { return testing_support::CountHelperRuns() == 2; }));
  // The fixture writes its command line as UTF-16 bytes. Halving the byte count rebuilds the wide
  // text, and finding the helper's full path shows it is started by full path.
  const std::string bytes = ReadFileBytes(XoDataFolder() + "\\LumoUpd.exe.args");
  EXPECT_NE(std::wstring::npos,
            std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2)
                .find(testing_support::Widen(XoDataFolder() + "\\LumoUpd.exe")));
}

TEST_F(XoEditionTest, CheckTaskLaunchesAtInitThenWaitsFiveMinutes) {
  CaptureLogger logger;
  MakeDataFolder();
  InstallHelper();
  {
    // Kept in an inner scope so it is destroyed before the switch file is written. A task built
    // with the switch off does nothing in OnInit or OnUpdate.
    lumokernel::CLumoCheckTask off;  // no "p2pnetwork.ini"
    EXPECT_FALSE(off.enabled());
    off.OnInit();
    off.OnUpdate();
    EXPECT_EQ(0, logger.print_calls());
  }
  WriteDataFile("p2pnetwork.ini", "[Debug]\r\ncheck_lumostream=1\r\n");
  lumokernel::CLumoCheckTask on;
  ASSERT_TRUE(on.enabled());
  // OnInit launches at once. The two immediate OnUpdate calls fall inside five minutes and OnExit
  // does not launch, so the count stays at 1.
  on.OnInit();
  EXPECT_EQ(1, Lines(logger, "lumoupdate.exe"));
  on.OnUpdate();
  on.OnUpdate();
  on.OnExit();
  EXPECT_EQ(1, Lines(logger, "lumoupdate.exe"));
  EXPECT_TRUE(WaitUntil([] { return testing_support::CountHelperRuns() == 1; }));
}

// XoKernel's crash files come from its data folder: a fault in the last
// end-of-process step, after every static destructor, still writes them all
// there.
TEST_F(XoEditionTest, FaultInTheLastEndOfProcessStepWritesEveryCrashFile) {
  MakeDataFolder();
  ScopedTempDir facts;
  const std::string facts_path = facts.path() + "facts.txt";
  testing_support::ChildProcess crasher;
  ASSERT_TRUE(crasher.Start(testing_support::Widen(ExeDir() + "xo_crasher.exe"),
                            testing_support::Widen("exit-fault \"" + facts_path + "\"")));
  // The child's exit code must be the access-violation code, within a 60-second wait.
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), crasher.Wait(60000));

  const std::string data = XoDataFolder() + "\\";
  const testing_support::DumpException dump =
      testing_support::ReadDumpException(data + "kernel.dmp");
  EXPECT_TRUE(dump.found);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), dump.code);
  // The report is a single gzip member whose decompressed text must begin with "[ThreadId:", so
  // find returns 0.
  EXPECT_EQ(0u, testing_support::GunzipSingleMember(ReadFileBytes(data + "kernelerr.dat"))
                    .find("[ThreadId:"));
  // Reads with an empty default, so a missing file or key yields "" and fails the comparisons
  // below.
  auto ini = [&](const char* file, const char* section, const char* key) {
    char value[256] = "";
    ::GetPrivateProfileStringA(section, key, "", value, sizeof(value), (data + file).c_str());
    return std::string(value);
  };
  // Each INI value shows that a separate crash file was written in the data folder, even though
  // the fault came after the static destructors ran.
  EXPECT_EQ("1.2.3.4", ini("exception.ini", "lumokernel", "version"));
  EXPECT_EQ("1", ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ("xo_crasher.exe", ini("msgtn.ini", "msg", "tn1"));
}

}  // namespace
