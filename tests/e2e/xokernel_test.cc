// XoKernel from end to end: the real program under Wine with a test module
// as "BrivoEx.dll" beside it, its "lumolog.ini" beside it, and its
// per-user data folder. Every case runs alone (RUN_SERIAL): the program
// takes the data folder, a global mutex and a process name.
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/crash_files.h"
#include "support/data_folder.h"
#include "support/host_program.h"
#include "support/journal_reader.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::CountJournalEvent;
using testing_support::ExeDir;
using testing_support::FileExists;
using testing_support::JournalLine;
using testing_support::LogFileTexts;
using testing_support::ReadFileBytes;
using testing_support::RemoveTree;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::SubFolders;
using testing_support::WaitUntil;
using testing_support::Widen;
using testing_support::WriteFileBytes;
using testing_support::XoDataFolder;

const UINT kQuitMessage = 1271;
const UINT kRestartMessage = 1274;
const DWORD kExitWaitMs = 30000;

class XoKernelRun : public testing_support::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    MakeDataFolder();
    install_ = temp_.path() + "Xo Host";
    Install(install_);
  }
  void TearDown() override {
    // TesselClient's configuration directory, when a case made it.
    RemoveTree(GetConfigDir());
    DataFolderTest::TearDown();
  }

  // The program (|built|, renamed "XoKernel.exe"), the test module as
  // "BrivoEx.dll" and a "lumolog.ini" that switches logging on.
  static void Install(const std::string& folder,
                      const std::string& built = "XoKernel.exe") {
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(::CopyFileA((ExeDir() + built).c_str(), (folder + "\\XoKernel.exe").c_str(),
                            FALSE));
    ASSERT_TRUE(::CopyFileA((ExeDir() + "netmod_v11_0_0_0_plain.dll").c_str(),
                            (folder + "\\BrivoEx.dll").c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(folder + "\\lumolog.ini", "[log]\r\nopen=1\r\n"));
  }

  bool Start(ChildProcess* process, const std::wstring& arguments = L"",
             const std::string& folder = "") {
    return process->Start(Widen((folder.empty() ? install_ : folder) + "\\XoKernel.exe"),
                          arguments);
  }
  static HWND WaitForWindow(const ChildProcess& process) {
    return testing_support::WaitForHostWindow(process.id(), L"XoKernel");
  }
  static void Quit(const ChildProcess& process) {
    ::PostMessageW(WaitForWindow(process), kQuitMessage, 65518, 0);
  }

  std::string JournalPath(const std::string& folder = "") const {
    return (folder.empty() ? install_ : folder) + "\\BrivoEx.dll.journal";
  }
  std::vector<JournalLine> Journal() const { return testing_support::ReadJournal(JournalPath()); }
  int CountEvent(const std::string& event, const std::string& folder = "") const {
    return CountJournalEvent(JournalPath(folder), event);
  }
  bool WaitForEvent(const std::string& event, int count = 1,
                    const std::string& folder = "") const {
    return WaitUntil([&] { return CountEvent(event, folder) >= count; }, 20000);
  }

  // The run folders beside the program in |folder|.
  std::vector<std::string> LogFolders(const std::string& folder = "") const {
    return SubFolders((folder.empty() ? install_ : folder) + "\\lumolog");
  }
  std::vector<std::string> LogTexts() const {
    const std::vector<std::string> folders = LogFolders();
    if (folders.size() != 1) return std::vector<std::string>();
    return LogFileTexts(folders[0] + "\\lumokernel.log");
  }


  ScopedTempDir temp_;
  std::string install_;
};

TEST_F(XoKernelRun, RunsTheModuleAndEndsOnTheQuitMessage) {
  ChildProcess host;
  ASSERT_TRUE(Start(&host, L"--channel \x9891\x9053" L"1"));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  HWND window = WaitForWindow(host);
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(::IsWindowVisible(window));
  wchar_t class_name[100] = {0};
  ::GetClassNameW(window, class_name, 100);
  EXPECT_TRUE(std::regex_match(std::wstring(class_name), std::wregex(L"XoKernel-?[0-9]+")))
      << class_name;

  ASSERT_TRUE(::PostMessageW(window, kQuitMessage, 65518, 0));
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));

  // The unprefixed names although the module's version would choose the
  // "TESSEL_" ones in TesselClient; the command line as wide text.
  const std::vector<JournalLine> journal = testing_support::ModuleLines(Journal());
  EXPECT_EQ((std::vector<std::string>{"attach", "SetLumoHWnd", "CreateP2PFile", "SetValueW",
                                      "DeleteP2PFile", "StartModule", "StopModule",
                                      "threads-joined", "detach"}),
            testing_support::Events(journal));
  const JournalLine* value = testing_support::FindEvent(journal, "SetValueW");
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(L"ba_cmd", testing_support::DecodeWide(value->Arg("key")));
  EXPECT_EQ(L"--channel \x9891\x9053" L"1", testing_support::DecodeWide(value->Arg("value")));
  const DWORD kernel = journal[1].thread;
  for (size_t i = 1; i + 1 < journal.size(); ++i) EXPECT_EQ(kernel, journal[i].thread);

  // The run folder beside the program, named with the process id first.
  const std::vector<std::string> folders = LogFolders();
  ASSERT_EQ(1u, folders.size());
  const std::string folder_name = folders[0].substr(folders[0].rfind('\\') + 1);
  EXPECT_TRUE(std::regex_match(
      folder_name,
      std::regex("XoKernel_" + std::to_string(host.id()) + "_\\d{4}(-\\d\\d){5}")))
      << folder_name;

  const bool chinese = ::GetACP() == 936;
  const std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(7u, texts.size());
  EXPECT_EQ(chinese ? "================= \xE5\x90\xAF\xE5\x8A\xA8lumokernel,\xE5\x91\xBD"
                      "\xE4\xBB\xA4\xE8\xA1\x8C\xE5\x8F\x82\xE6\x95\xB0\xE4\xB8\xBA:--channel "
                      "\xE9\xA2\x91\xE9\x81\x93" "1 =================="
                    : "================= ??lumokernel,??????:--channel ??1 ==================",
            texts[0]);
  EXPECT_EQ(chinese ? "\xE6\x98\xAF\xE5\x90\xA6\xE6\x98\xBE\xE7\xA4\xBA\xE7\xAA\x97\xE5\x8F\xA3:0"
                    : "??????:0",
            texts[1]);
  EXPECT_TRUE(std::regex_match(texts[2],
                               std::regex("Execute @ lumokernel::CKernelEngine::Start\\.\\d+")));
  EXPECT_TRUE(std::regex_match(
      texts[3], std::regex("CBrivoDllLoadHelper::LoadDll,\\d+: Load brivo\\.dll success!")));
  // The quiet Stop: one line, after the thread has ended.
  EXPECT_TRUE(std::regex_match(texts[4],
                               std::regex("Execute @ lumokernel::CKernelEngine::Stop\\.\\d+")));
  EXPECT_EQ(chinese ? "[LUMOKERNEL\xE6\xAD\xA3\xE5\x9C\xA8\xE9\x80\x80\xE5\x87\xBA]...."
                    : "[LUMOKERNEL????]....",
            texts[5]);
  EXPECT_EQ(chinese ? "[LUMOAP\xE6\x88\x90\xE5\x8A\x9F\xE9\x80\x80\xE5\x87\xBA]" : "[LUMOAP????]",
            texts[6]);
}

TEST_F(XoKernelRun, RestartMessageAndOtherMessagesChangeNothing) {
  ChildProcess host;
  ASSERT_TRUE(Start(&host, L"x"));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  HWND window = WaitForWindow(host);
  ASSERT_NE(nullptr, window);
  ::PostMessageW(window, kRestartMessage, 0, 0);
  ::PostMessageW(window, kQuitMessage, 0, 0);
  ::PostMessageW(window, WM_CLOSE, 0, 0);  // hidden: ignored
  ::SendMessageW(window, WM_NULL, 0, 0);   // all of them handled by now
  EXPECT_EQ(ChildProcess::kStillRunning, host.Wait(1500));
  EXPECT_EQ(1, CountEvent("attach"));
  EXPECT_EQ(0, CountEvent("StopModule"));
  ::PostMessageW(window, kQuitMessage, 65518, 0);
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  EXPECT_EQ(1, CountEvent("StartModule"));
  EXPECT_EQ(1, CountEvent("StopModule"));
  for (const std::string& text : LogTexts())
    EXPECT_EQ(std::string::npos, text.find("brivo dll")) << text;
}

// "show_windows" and the logging switches come from their own places only.
TEST_F(XoKernelRun, SettingsElsewhereAreNotRead) {
  const std::string on = "[Debug]\r\nshow_windows=1\r\n";
  ASSERT_TRUE(WriteFileBytes(install_ + "\\p2pnetwork.ini", on));
  std::string config = GetPublicDataRoot();
  for (const char* part : {"Korvane", "KorvaneTessel", "Config"}) {
    config += std::string(part) + "\\";
    ::CreateDirectoryA(config.c_str(), nullptr);
  }
  ASSERT_TRUE(WriteFileBytes(GetConfigDir() + "p2pnetwork.ini", on));
  // Logging switched on only in the data folder and in TesselClient's place.
  const std::string logs = temp_.path() + "logs";
  const std::string lumolog = "[log]\r\nopen=1\r\nsave_path=" + logs + "\r\n";
  ASSERT_TRUE(::DeleteFileA((install_ + "\\lumolog.ini").c_str()));
  WriteDataFile("lumolog.ini", lumolog);
  ASSERT_TRUE(WriteFileBytes(GetConfigDir() + "lumolog.ini", lumolog));

  ChildProcess host;
  ASSERT_TRUE(Start(&host));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  HWND window = WaitForWindow(host);
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(::IsWindowVisible(window));
  Quit(host);
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  EXPECT_TRUE(SubFolders(logs).empty());
  EXPECT_TRUE(LogFolders().empty());
}

TEST_F(XoKernelRun, ShowWindowsFromTheDataFolderShowsTheWindow) {
  WriteDataFile("p2pnetwork.ini", "[Debug]\r\nshow_windows=1\r\n");
  ChildProcess host;
  ASSERT_TRUE(Start(&host));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  HWND window = WaitForWindow(host);
  ASSERT_NE(nullptr, window);
  testing_support::ExpectShownMainWindow(window);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ("??????:1", texts[1]);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  EXPECT_EQ(1, CountEvent("StopModule"));
}

// check_lumostream: the helper in the data folder starts once the load
// task's step is over (after "StartModule" has returned), and not again
// within five minutes.
TEST_F(XoKernelRun, UpdateHelperStartsOnceAfterTheModule) {
  WriteDataFile("p2pnetwork.ini", "[Debug]\r\ncheck_lumostream=1\r\n");
  ASSERT_TRUE(::CopyFileA((ExeDir() + "fixture_record_args.exe").c_str(),
                          (XoDataFolder() + "\\LumoUpd.exe").c_str(), FALSE));
  ScopedEnvironment environment;
  environment.Set(L"TESSEL_MODULE_SCRIPT", L"StartModule=sleep:1000");
  ChildProcess host;
  ASSERT_TRUE(Start(&host, L"x"));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  EXPECT_EQ(0, testing_support::CountHelperRuns()) << "started while StartModule ran";
  ASSERT_TRUE(WaitUntil([] { return testing_support::CountHelperRuns() >= 1; }));
  ::Sleep(2500);  // two more update passes
  EXPECT_EQ(1, testing_support::CountHelperRuns());
  Quit(host);
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));

  const std::vector<std::string> texts = LogTexts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_NE(std::string::npos, texts[3].find("Load brivo.dll success!"));
  EXPECT_EQ("??lumoupdate.exe?\?!", texts[4]);  // "启动lumoupdate.exe成功!"
  int launches = 0;
  for (const std::string& text : texts) launches += text.find("lumoupdate") != std::string::npos;
  EXPECT_EQ(1, launches);
}

TEST_F(XoKernelRun, SecondCopyGivesWayWithoutTheDataFoldersProgram) {
  ChildProcess first;
  ASSERT_TRUE(Start(&first));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  ASSERT_EQ(1u, LogFolders().size());
  // No "XoKernel.exe" in the data folder (reads as 0.0.0.0), then one of
  // the running copy's own version: the newcomer gives way, logging nothing.
  for (bool same_version : {false, true}) {
    if (same_version) {
      ASSERT_TRUE(::CopyFileA((ExeDir() + "XoKernel.exe").c_str(),
                              (XoDataFolder() + "\\XoKernel.exe").c_str(), FALSE));
    }
    ChildProcess second;
    ASSERT_TRUE(Start(&second, L"again"));
    EXPECT_EQ(0u, second.Wait(kExitWaitMs)) << same_version;
    EXPECT_EQ(1u, LogFolders().size());
    EXPECT_TRUE(first.IsRunning());
  }
  EXPECT_EQ(1, CountEvent("attach"));
  Quit(first);
  EXPECT_EQ(0u, first.Wait(kExitWaitMs));
}

// The running copy is compared with the data folder's "XoKernel.exe", not
// with the newcomer: an older newcomer still takes over.
TEST_F(XoKernelRun, DataFoldersNewerProgramMakesTheRunningCopyGiveWay) {
  ChildProcess running;
  ASSERT_TRUE(Start(&running));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  // A newer "XoKernel.exe" (version 10.0.0.5) lands in the data folder.
  ASSERT_TRUE(::CopyFileA((ExeDir() + "instance_probe_10_0_0_5.exe").c_str(),
                          (XoDataFolder() + "\\XoKernel.exe").c_str(), FALSE));
  const std::string older = temp_.path() + "older";
  Install(older, "xokernel_v0.exe");
  ChildProcess newcomer;
  ASSERT_TRUE(Start(&newcomer, L"x", older));
  EXPECT_EQ(0u, running.Wait(kExitWaitMs));  // terminated with exit code 0
  ASSERT_TRUE(WaitForEvent("StartModule", 1, older));
  EXPECT_TRUE(newcomer.IsRunning());
  EXPECT_EQ(0, CountEvent("StopModule"));  // the terminated copy ran no exit pass
  Quit(newcomer);
  EXPECT_EQ(0u, newcomer.Wait(kExitWaitMs));
}

// A fault in the module: the crash files lie in the data folder, the
// statistics follow the INI rule (the data folder from Vista on), and only
// the "pop_errorbox" beside the program shows the crash notice.
class XoKernelCrash : public XoKernelRun {
 protected:
  void SetUp() override {
    XoKernelRun::SetUp();
    environment_.Set(L"TESSEL_MODULE_SCRIPT", L"StartModule=av-write");
  }
  // Runs XoKernel until its module faults; with |notice|, waits for the
  // crash notice box and closes it. The exit code of the process.
  DWORD CrashRun(bool notice) {
    ChildProcess host;
    if (!Start(&host, L"x")) return 0;
    if (notice) {
      HWND box = nullptr;
      WaitUntil([&] {
        box = testing_support::FindTopWindow(host.id(), L"#32770", nullptr, true);
        return box != nullptr || !host.IsRunning();
      }, 40000);
      EXPECT_NE(nullptr, box) << "no crash notice box";
      if (box) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return host.Wait(40000);
  }
  static std::string Ini(const std::string& file, const char* section, const char* key) {
    char value[256] = "";
    ::GetPrivateProfileStringA(section, key, "", value, sizeof(value), file.c_str());
    return value;
  }
  static std::string Data(const char* name) { return XoDataFolder() + "\\" + name; }

  ScopedEnvironment environment_;
};

TEST_F(XoKernelCrash, FilesGoToTheDataFolder) {
  WriteDataFile("p2pnetwork.ini", "[Debug]\r\npop_errorbox=1\r\n");  // not read
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), CrashRun(false));
  const testing_support::DumpException dump = testing_support::ReadDumpException(Data("kernel.dmp"));
  EXPECT_TRUE(dump.found);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), dump.code);
  const std::string report =
      testing_support::GunzipSingleMember(ReadFileBytes(Data("kernelerr.dat")));
  EXPECT_NE(std::string::npos, report.find("ACCESS_VIOLATION")) << report.substr(0, 400);
  EXPECT_NE("", Ini(Data("exception.ini"), "lumokernel", "address"));
  EXPECT_EQ("1.0.0.1", Ini(Data("exception.ini"), "lumokernel", "version"));
  EXPECT_EQ("1", Ini(Data("lmnetwork.ini"), "exceptstat", "exceptioncnt"));
  EXPECT_EQ("BrivoEx.dll", Ini(Data("msgtn.ini"), "msg", "tn1"));
  for (const char* name : {"kernel.dmp", "kernelerr.dat", "exception.ini", "lmnetwork.ini"})
    EXPECT_FALSE(FileExists(install_ + "\\" + name)) << name;
}

TEST_F(XoKernelCrash, NoticeSwitchIsReadBesideTheProgram) {
  ASSERT_TRUE(WriteFileBytes(install_ + "\\p2pnetwork.ini", "[Debug]\r\npop_errorbox=1\r\n"));
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), CrashRun(true));
  EXPECT_EQ("MDMP", ReadFileBytes(Data("kernel.dmp")).substr(0, 4));
}

// Windows XP: bare INI names go to the system, which looks in the Windows
// directory; the crash files stay in the data folder.
TEST_F(XoKernelCrash, BeforeVistaTheStatisticsLieInTheWindowsDirectory) {
  const wchar_t kKey[] = L"Software\\Wine\\AppDefaults\\XoKernel.exe";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &key, nullptr));
  ::RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"winxp"),
                   sizeof(L"winxp"));
  ::RegCloseKey(key);
  char windows[MAX_PATH] = {0};
  ::GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string statistics = std::string(windows) + "\\lmnetwork.ini";
  const std::string message = std::string(windows) + "\\msgtn.ini";
  ::DeleteFileA(statistics.c_str());
  ::DeleteFileA(message.c_str());

  const DWORD exit_code = CrashRun(false);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exit_code);
  EXPECT_EQ("MDMP", ReadFileBytes(Data("kernel.dmp")).substr(0, 4));
  EXPECT_TRUE(FileExists(Data("kernelerr.dat")));
  EXPECT_NE("", Ini(Data("exception.ini"), "lumokernel", "address"));
  EXPECT_FALSE(FileExists(Data("lmnetwork.ini")));
  EXPECT_EQ("1", Ini(statistics, "exceptstat", "exceptioncnt"));
  EXPECT_EQ("BrivoEx.dll", Ini(message, "msg", "tn1"));
  ::DeleteFileA(statistics.c_str());
  ::DeleteFileA(message.c_str());
}

// Their own mutexes and process names: neither rule touches the other.
TEST_F(XoKernelRun, RunsBesideTesselClient) {
  const std::string tessel = temp_.path() + "Tessel";
  ::CreateDirectoryA(tessel.c_str(), nullptr);
  ASSERT_TRUE(::CopyFileA((ExeDir() + "TesselClient.exe").c_str(),
                          (tessel + "\\TesselClient.exe").c_str(), FALSE));
  ASSERT_TRUE(::CopyFileA((ExeDir() + "netmod_demo.dll").c_str(),
                          (tessel + "\\TesselClientNet.dll").c_str(), FALSE));
  ChildProcess tessel_client, xokernel;
  ASSERT_TRUE(tessel_client.Start(Widen(tessel + "\\TesselClient.exe"), L"t"));
  ASSERT_TRUE(Start(&xokernel, L"x"));
  const std::string tessel_journal = tessel + "\\TesselClientNet.dll.journal";
  ASSERT_TRUE(WaitUntil([&] { return CountJournalEvent(tessel_journal, "TESSEL_StartModule") == 1; }));
  ASSERT_TRUE(WaitForEvent("StartModule"));
  EXPECT_TRUE(tessel_client.IsRunning());
  EXPECT_TRUE(xokernel.IsRunning());

  Quit(xokernel);
  EXPECT_EQ(0u, xokernel.Wait(kExitWaitMs));
  EXPECT_TRUE(tessel_client.IsRunning());
  ::PostMessageW(testing_support::WaitForHostWindow(tessel_client.id(), L"TesselClient"),
                 kQuitMessage, 65518, 0);
  EXPECT_EQ(0u, tessel_client.Wait(kExitWaitMs));
  EXPECT_EQ(1, CountJournalEvent(tessel_journal, "TESSEL_StopModule"));
}

}  // namespace
