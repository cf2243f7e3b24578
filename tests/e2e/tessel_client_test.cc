// TesselClient from end to end: the real program under Wine with the test
// network module beside it and its INI files in the configuration directory.
// Every case runs alone (RUN_SERIAL): the program takes the configuration
// directory, a global mutex and a process name.
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "baseclass/DataDirs.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/config_dir.h"
#include "support/host_program.h"
#include "support/journal_reader.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::FileExists;
using testing_support::JournalLine;
using testing_support::ReadFileBytes;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;
using testing_support::Widen;
using testing_support::WriteFileBytes;

// Posted with wParam 65518 it ends the program with exit code 0; the test below shows that wParam
// 0 and 65517 leave it running.
const UINT kQuitMessage = 1271;
// Each restart stops the module and loads it again, so the journal gains one more attach and
// TESSEL_StartModule per restart.
const UINT kRestartMessage = 1274;
const DWORD kExitWaitMs = 30000;

// Counts the threads the process owns from a system-wide thread snapshot; the second argument is
// ignored for TH32CS_SNAPTHREAD. Returns -1 when no snapshot can be taken.
int CountThreads(DWORD pid) {
  base::win::ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.IsValid()) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  int count = 0;
  // Each entry adds the bool of its owner check, so 1 for a thread of pid and 0 otherwise.
  for (BOOL ok = ::Thread32First(snapshot.Get(), &entry); ok;
       ok = ::Thread32Next(snapshot.Get(), &entry))
    count += entry.th32OwnerProcessID == pid;
  return count;
}

// The handles a process holds, from the system's handle list (Wine's
// GetProcessHandleCount reports 0 for every process); -1 when the list
// cannot be had.
int CountHandles(DWORD pid) {
  // One record of the extended handle list. Its field order and widths must match the system's
  // layout, or process_id is read from the wrong offset.
  struct Entry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle;
    ULONG granted_access;
    USHORT back_trace_index;
    USHORT type_index;
    ULONG attributes;
    ULONG reserved;
  };
  // The list's header; its count records follow it in the same buffer, and they are reached
  // through entries past its declared size.
  struct List {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  typedef LONG(NTAPI * QuerySystemInformation)(ULONG, void*, ULONG, ULONG*);
  const ULONG kSystemExtendedHandleInformation = 64;
  const LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  // Looked up in ntdll at run time rather than linked.
  const QuerySystemInformation query =
      reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  // Starts at 1 MiB.
  std::vector<char> buffer(1 << 20);
  LONG status;
  // No length is asked back (nullptr), so the size is found by doubling: 1 MiB, 2 MiB, 4 MiB and
  // so on, until the whole list fits.
  while ((status = query(kSystemExtendedHandleInformation, buffer.data(),
                         static_cast<ULONG>(buffer.size()), nullptr)) ==
         kStatusInfoLengthMismatch)
    buffer.resize(buffer.size() * 2);
  // Any failure other than a too-small buffer gives -1.
  if (status != 0) return -1;
  const List* list = reinterpret_cast<const List*>(buffer.data());
  int count = 0;
  for (ULONG_PTR i = 0; i < list->count; ++i) count += list->entries[i].process_id == pid;
  return count;
}

// Whether the process has loaded a module of that file name.
bool HasModule(DWORD pid, const wchar_t* name) {
  // A snapshot of that one process's modules; if it cannot be taken (the process has ended, for
  // instance) the answer is false.
  base::win::ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
  if (!snapshot.IsValid()) return false;
  MODULEENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool found = false;
  // The loop stops at the first match. szModule holds only the file name, compared without regard
  // to case.
  for (BOOL ok = ::Module32FirstW(snapshot.Get(), &entry); ok && !found;
       ok = ::Module32NextW(snapshot.Get(), &entry))
    found = ::lstrcmpiW(entry.szModule, name) == 0;
  return found;
}

// Each test gets its own temporary directory holding the install folder and the log folder, plus
// the configuration directory that ConfigDirTest provides.
class TesselClientRun : public testing_support::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    MakeConfigDir();
    install_ = temp_.path() + "Tessel Host";
    ::CreateDirectoryA(install_.c_str(), nullptr);
    logs_ = temp_.path() + "logs";
    // Turns logging on and points saved logs at logs_, where LogFolders and LogTexts look for
    // them.
    WriteIni("lumolog.ini", "[log]\r\nopen=1\r\nsave_path=" + logs_ + "\r\n");
  }

  // ASSERT_TRUE in a helper returns only from the helper. The calling test goes on, although the
  // failure is still recorded.
  static void WriteIni(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFileBytes(GetConfigDir() + name, text));
  }

  // The program and, unless |module| is empty, a test module renamed to the
  // network module's file name.
  void Install(const std::string& module = "netmod_demo.dll") {
    // Calls the network module's file TesselClientNet.dll whatever it was built as. Copies
    // overwrite (FALSE), so calling Install again is harmless.
    InstallProgram(install_, "TesselClient.exe");
    if (!module.empty()) {
      ASSERT_TRUE(::CopyFileA((ExeDir() + module).c_str(),
                              (install_ + "\\TesselClientNet.dll").c_str(), FALSE));
    }
  }
  // |built| is a file beside the test executable. It is always installed as TesselClient.exe, so
  // an older build runs under the same name.
  static void InstallProgram(const std::string& folder, const std::string& built) {
    ASSERT_TRUE(::CopyFileA((ExeDir() + built).c_str(), (folder + "\\TesselClient.exe").c_str(),
                            FALSE));
  }

  // An empty |folder| means the fixture's install folder.
  bool Start(ChildProcess* process, const std::wstring& arguments = L"",
             const std::string& folder = "") {
    return process->Start(Widen((folder.empty() ? install_ : folder) + "\\TesselClient.exe"),
                          arguments);
  }

  // Sits beside the installed module and is named after its installed file name.
  std::string JournalPath() const { return install_ + "\\TesselClientNet.dll.journal"; }
  std::vector<JournalLine> Journal() const {
    return testing_support::ReadJournal(JournalPath());
  }
  // Reads the whole journal again on every call, so polling through WaitForEvent sees new lines.
  int CountEvent(const std::string& event) const {
    int n = 0;
    for (const JournalLine& line : Journal()) n += line.event == event;
    return n;
  }
  // Default wait is 20 s. It succeeds once the event has appeared |count| times or more.
  bool WaitForEvent(const std::string& event, int count = 1, DWORD ms = 20000) const {
    return WaitUntil([&] { return CountEvent(event) >= count; }, ms);
  }

  // Starts the installed program and waits until its module has started;
  // returns its window.
  HWND StartRunning(ChildProcess* process, const std::wstring& arguments = L"") {
    // EXPECT rather than ASSERT, so a failed start still returns (maybe null) and callers check
    // the window with ASSERT_NE.
    EXPECT_TRUE(Start(process, arguments));
    EXPECT_TRUE(WaitForEvent("TESSEL_StartModule"));
    HWND window = WaitForWindow(*process);
    EXPECT_NE(nullptr, window);
    return window;
  }
  // Ends the program with message 1271 and 65518; it must end with 0.
  static void QuitAndExpectCleanExit(ChildProcess* process, HWND window) {
    ::PostMessageW(window, kQuitMessage, 65518, 0);
    EXPECT_EQ(0u, process->Wait(kExitWaitMs));
  }

  HWND WaitForWindow(const ChildProcess& process) {
    // Found by the process id together with the name L"TesselClient".
    return testing_support::WaitForHostWindow(process.id(), L"TesselClient");
  }

  // The log folders made so far (one per run with logging on).
  std::vector<std::string> LogFolders() const {
    // Each run that logs adds one subfolder under logs_\lumolog.
    return testing_support::SubFolders(logs_ + "\\lumolog");
  }
  // The lines of the one run's log file, each without its prefix.
  std::vector<std::string> LogTexts() const {
    const std::vector<std::string> folders = LogFolders();
    // Empty unless exactly one run has logged, so a test with two logging runs gets no lines.
    if (folders.size() != 1) return std::vector<std::string>();
    return testing_support::LogFileTexts(folders[0] + "\\lumokernel.log");
  }

  ScopedTempDir temp_;
  std::string install_;
  std::string logs_;
};

TEST_F(TesselClientRun, RunsTheModuleAndEndsOnTheQuitMessage) {
  Install();
  ChildProcess host;
  // "频道1" reaches the module whole only when the ANSI code page has it; the
  // case runs under 936 as well.
  ASSERT_TRUE(Start(&host, L"--channel \x9891\x9053" L"1"));
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule"));
  HWND window = WaitForWindow(host);
  ASSERT_NE(nullptr, window);
  // No show_windows setting, so the window stays hidden.
  EXPECT_FALSE(::IsWindowVisible(window));

  ASSERT_TRUE(::PostMessageW(window, kQuitMessage, 65518, 0));
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));

  const std::vector<JournalLine> journal = testing_support::ModuleLines(Journal());
  // CreateP2PFile, SetValueA and DeleteP2PFile appear only because the command line is not empty;
  // the next test shows that an empty one leaves them out.
  EXPECT_EQ((std::vector<std::string>{"attach", "TESSEL_SetLumoHWnd", "TESSEL_CreateP2PFile",
                                      "SetValueA", "TESSEL_DeleteP2PFile", "TESSEL_StartModule",
                                      "TESSEL_StopModule", "threads-joined", "detach"}),
            testing_support::Events(journal));
  // The module must receive the window it was given and the arguments in the byte form written
  // here.
  testing_support::ExpectWindowAndCommandLine(journal, "TESSEL_SetLumoHWnd", window,
                                              "--channel \xE9\xA2\x91\xE9\x81\x93" "1");
  // Every module call on one thread, not the main one.
  const DWORD kernel = journal[1].thread;
  for (size_t i = 1; i + 1 < journal.size(); ++i) EXPECT_EQ(kernel, journal[i].thread);

  // The log's text depends on the ANSI code page: under 936 the characters are kept, and elsewhere
  // each one becomes '?'.
  const bool chinese = ::GetACP() == 936;
  const std::vector<std::string> texts = LogTexts();
  const std::vector<std::string> expected = {
      chinese ? "================= \xE5\x90\xAF\xE5\x8A\xA8lumokernel,\xE5\x91\xBD"
                "\xE4\xBB\xA4\xE8\xA1\x8C\xE5\x8F\x82\xE6\x95\xB0\xE4\xB8\xBA:--channel "
                "\xE9\xA2\x91\xE9\x81\x93" "1 =================="
              : "================= ??lumokernel,??????:--channel ??1 ==================",
      chinese ? "\xE6\x98\xAF\xE5\x90\xA6\xE6\x98\xBE\xE7\xA4\xBA\xE7\xAA\x97\xE5\x8F\xA3:0"
              : "??????:0",
      "CheckTesselStartup shell_start",
      "CheckTesselStartup use_dual_p2p = 0",
  };
  ASSERT_GE(texts.size(), expected.size() + 8);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], texts[i]) << i;
  // find() == 0 means the line starts with that text.
  EXPECT_EQ(0u, texts[4].find("Execute @ lumokernel::CKernelEngine::Start."));
  EXPECT_EQ(0u, texts[5].find("CBrivoDllLoadHelper::LoadDll,"));
  EXPECT_NE(std::string::npos, texts[5].find(": Load brivo.dll success!"));
  const size_t n = texts.size();
  // The stop sequence is counted back from the end: Stop at n-7, ExitThread at n-5, and the two
  // exit banners last.
  EXPECT_EQ(0u, texts[n - 7].find("Execute @ lumokernel::CKernelEngine::Stop."));
  EXPECT_EQ(0u, texts[n - 5].find("Execute begin @ lumokernel::CKernelEngine::ExitThread."));
  EXPECT_EQ(chinese ? "[LUMOKERNEL\xE6\xAD\xA3\xE5\x9C\xA8\xE9\x80\x80\xE5\x87\xBA]...."
                    : "[LUMOKERNEL????]....",
            texts[n - 2]);
  EXPECT_EQ(chinese ? "[LUMOAP\xE6\x88\x90\xE5\x8A\x9F\xE9\x80\x80\xE5\x87\xBA]"
                    : "[LUMOAP????]",
            texts[n - 1]);
}

TEST_F(TesselClientRun, OtherMessagesLeaveItRunning) {
  Install();
  ChildProcess host;
  HWND window = StartRunning(&host);
  ASSERT_NE(nullptr, window);
  ::PostMessageW(window, kQuitMessage, 0, 0);
  ::PostMessageW(window, kQuitMessage, 65517, 0);
  ::PostMessageW(window, WM_CLOSE, 0, 0);  // hidden: a close request is ignored
  ::SendMessageW(window, WM_NULL, 0, 0);   // all of them handled by now
  // None of the posted messages ended it, not even after half a second.
  EXPECT_EQ(ChildProcess::kStillRunning, host.Wait(500));
  // The empty command line gives the module no "ba_cmd".
  EXPECT_EQ(0, CountEvent("TESSEL_CreateP2PFile"));

  // Command 105 destroys the window without ending the program.
  DWORD main_thread = ::GetWindowThreadProcessId(window, nullptr);
  ::PostMessageW(window, WM_COMMAND, 105, 0);
  // Polls until the window has been destroyed.
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(window); }));
  EXPECT_EQ(ChildProcess::kStillRunning, host.Wait(500));
  ::PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  EXPECT_EQ(1, CountEvent("TESSEL_StopModule"));
}

TEST_F(TesselClientRun, RestartMessageReloadsTheModuleOnANewThread) {
  Install();
  ChildProcess host;
  // A non-empty argument, so each load also makes the CreateP2PFile calls.
  HWND window = StartRunning(&host, L"x");
  ASSERT_NE(nullptr, window);
  ::PostMessageW(window, kRestartMessage, 0, 0);
  // Waits for the second load's start.
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule", 2));
  QuitAndExpectCleanExit(&host, window);

  const std::vector<JournalLine> journal = testing_support::ModuleLines(Journal());
  EXPECT_EQ((std::vector<std::string>{
                "attach", "TESSEL_SetLumoHWnd", "TESSEL_CreateP2PFile", "SetValueA",
                "TESSEL_DeleteP2PFile", "TESSEL_StartModule", "TESSEL_StopModule",
                "threads-joined", "detach", "attach", "TESSEL_SetLumoHWnd",
                "TESSEL_CreateP2PFile", "SetValueA", "TESSEL_DeleteP2PFile",
                "TESSEL_StartModule", "TESSEL_StopModule", "threads-joined", "detach"}),
            testing_support::Events(journal));
  // Nine events per load times two loads.
  ASSERT_EQ(18u, journal.size());
  // The first load's SetLumoHWnd (1) and StopModule (6) share a thread, as do the second load's
  // (10 and 15). The two loads' threads differ.
  EXPECT_EQ(journal[1].thread, journal[6].thread);
  EXPECT_EQ(journal[10].thread, journal[15].thread);
  EXPECT_NE(journal[1].thread, journal[10].thread);
  // The second load's attach line reports load=2.
  EXPECT_EQ("2", journal[9].Arg("load"));
}

TEST_F(TesselClientRun, RestartedAHundredTimesWithoutLeaking) {
  Install();
  ChildProcess host;
  HWND window = StartRunning(&host, L"x");
  ASSERT_NE(nullptr, window);
  // One restart first, so that whatever the first restart sets up for good
  // is counted in the baseline.
  ::SendMessageW(window, kRestartMessage, 0, 0);
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule", 2));
  // The program loads the proxy library once, a second after its start,
  // and the library opens handles of its own while it starts: the baseline
  // is taken once it is loaded and the count has held still for a while.
  ASSERT_TRUE(WaitUntil([&host] { return HasModule(host.id(), L"wininet.dll"); }));
  // The count counts as settled after five equal readings in a row, 100 ms apart. A change resets
  // the run; for example 300, 300, 301 starts over at 301.
  int handles_before = CountHandles(host.id());
  int same_readings = 0;
  ASSERT_TRUE(WaitUntil([&] {
    ::Sleep(100);
    const int now = CountHandles(host.id());
    same_readings = now == handles_before ? same_readings + 1 : 0;
    handles_before = now;
    return same_readings >= 5;
  }));
  // Rules out -1 from a failed query, and 0.
  ASSERT_GT(handles_before, 0);
  const int threads_before = CountThreads(host.id());

  // Each SendMessageW waits for its restart to be handled. The initial load, the first restart and
  // these 100 make 102 starts.
  for (int i = 0; i < 100; ++i) ::SendMessageW(window, kRestartMessage, 0, 0);
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule", 102, 60000));
  // Each restart's old kernel thread must have ended.
  EXPECT_EQ(threads_before, CountThreads(host.id()));
  // A handle or two may come and go with the last restart's thread; one
  // handle lost per restart would add a hundred.
  const int handles_after = CountHandles(host.id());
  EXPECT_GT(handles_after, 0);
  EXPECT_LE(handles_after, handles_before + 2);

  // One attach per load; every load but the current one has been stopped, hence 101.
  EXPECT_EQ(102, CountEvent("attach"));
  EXPECT_EQ(101, CountEvent("TESSEL_StopModule"));
  QuitAndExpectCleanExit(&host, window);
}

TEST_F(TesselClientRun, VisibleWindowClosesTheProgram) {
  // Makes the main window visible, which the log records as ":1" on its second line instead of
  // ":0".
  WriteIni("p2pnetwork.ini", "[Debug]\r\nshow_windows=1\r\n");
  Install();
  ChildProcess host;
  HWND window = StartRunning(&host);
  ASSERT_NE(nullptr, window);
  testing_support::ExpectShownMainWindow(window);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_NE(std::string::npos, texts[1].find(":1"));

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  EXPECT_EQ(1, CountEvent("TESSEL_StopModule"));
}

TEST_F(TesselClientRun, SecondCopyOfTheSameVersionGivesWay) {
  Install();
  ChildProcess first;
  ASSERT_TRUE(Start(&first));
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule"));
  ASSERT_EQ(1u, LogFolders().size());

  ChildProcess second;
  // The second copy must exit with 0 without logging or loading the module, so there is still one
  // log folder and one attach.
  ASSERT_TRUE(Start(&second, L"again"));
  EXPECT_EQ(0u, second.Wait(kExitWaitMs));
  EXPECT_EQ(1u, LogFolders().size());  // no logger, no line
  EXPECT_TRUE(first.IsRunning());
  EXPECT_EQ(1, CountEvent("attach"));

  QuitAndExpectCleanExit(&first, WaitForWindow(first));
}

TEST_F(TesselClientRun, NewerCopyTakesOverFromAnOlderOne) {
  Install();
  // An older build in its own folder, installed under the same file name.
  const std::string old_folder = temp_.path() + "old";
  ::CreateDirectoryA(old_folder.c_str(), nullptr);
  InstallProgram(old_folder, "tesselclient_v9.exe");
  ChildProcess old_copy;
  ASSERT_TRUE(Start(&old_copy, L"", old_folder));
  // Only its window is awaited; its module is not checked.
  ASSERT_NE(nullptr, WaitForWindow(old_copy));

  ChildProcess newer;
  ASSERT_TRUE(Start(&newer, L"x"));
  EXPECT_EQ(0u, old_copy.Wait(kExitWaitMs));  // terminated with exit code 0
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule"));
  EXPECT_TRUE(newer.IsRunning());
  QuitAndExpectCleanExit(&newer, WaitForWindow(newer));
}

TEST_F(TesselClientRun, MissingModuleLeavesTheProgramRunning) {
  // No module file is installed.
  Install("");
  ChildProcess host;
  ASSERT_TRUE(Start(&host, L"x"));
  HWND window = WaitForWindow(host);
  ASSERT_NE(nullptr, window);
  // Waits for five log lines so that the check below falls after startup has got that far.
  ASSERT_TRUE(WaitUntil([&] { return LogTexts().size() >= 5; }));
  EXPECT_EQ(ChildProcess::kStillRunning, host.Wait(300));
  QuitAndExpectCleanExit(&host, window);
  // No log line may mention LoadDll.
  for (const std::string& text : LogTexts())
    EXPECT_EQ(std::string::npos, text.find("LoadDll")) << text;
}

TEST_F(TesselClientRun, HandsOverToXoKernelWithTheSameArguments) {
  // This setting, with a real XoKernel.exe beside the program, makes it hand over instead of
  // running its own engine.
  WriteIni("lmnetwork.ini", "[xokernel]\r\nuse_dual_p2p=1\r\n");
  Install();
  // The recorder, installed as XoKernel.exe, writes its command line to XoKernel.exe.args as wide
  // characters.
  ASSERT_TRUE(::CopyFileA((ExeDir() + "fixture_record_args.exe").c_str(),
                          (install_ + "\\XoKernel.exe").c_str(), FALSE));
  ChildProcess host;
  ASSERT_TRUE(Start(&host, L"-a \"b c\""));
  // TesselClient itself ends with 0 after starting XoKernel.exe.
  EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  const std::string record = install_ + "\\XoKernel.exe.args";
  // Polled, since the recorder is a separate process that may write later.
  ASSERT_TRUE(WaitUntil([&] { return !ReadFileBytes(record).empty(); }));
  const std::string bytes = ReadFileBytes(record);
  // Expects the quoted XoKernel.exe path followed by the arguments unchanged, quotes around "b c"
  // included. The bytes are read as wchar_t, size / 2 characters.
  EXPECT_EQ(L"\"" + Widen(install_) + L"\\XoKernel.exe\" -a \"b c\"",
            std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                         bytes.size() / sizeof(wchar_t)));
  EXPECT_FALSE(FileExists(JournalPath()));  // its module was never loaded
  const std::vector<std::string> texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("CheckTesselStartup is true, exit", texts.back());
}

TEST_F(TesselClientRun, DeclinedHandOverRunsItsOwnEngine) {
  // No case here may hand over: either the setting is 1 but XoKernel.exe is missing or a
  // directory, or the setting is anything other than 1, or the file is absent.
  struct Case {
    const char* setting;  // null: no "lmnetwork.ini"
    const char* xokernel;  // "file", "dir" or "none"
  } cases[] = {
      {"1", "none"}, {"1", "dir"}, {"abc", "file"}, {"-1", "file"},
      {"0", "file"}, {"", "file"}, {nullptr, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "<none>") + " " + c.xokernel);
    ::DeleteFileA((GetConfigDir() + "lmnetwork.ini").c_str());
    if (c.setting) {
      WriteIni("lmnetwork.ini", std::string("[xokernel]\r\nuse_dual_p2p=") + c.setting + "\r\n");
    }
    // The case's index, from pointer difference, gives run-0 to run-6. Each case has a fresh
    // folder so that journals do not mix.
    const std::string run = temp_.path() + "run-" + std::to_string(&c - cases);
    ::CreateDirectoryA(run.c_str(), nullptr);
    InstallProgram(run, "TesselClient.exe");
    ASSERT_TRUE(::CopyFileA((ExeDir() + "netmod_demo.dll").c_str(),
                            (run + "\\TesselClientNet.dll").c_str(), FALSE));
    // "file" means a file of that name that is not a program.
    if (std::string(c.xokernel) == "file") {
      ASSERT_TRUE(WriteFileBytes(run + "\\XoKernel.exe", "no program"));
    }
    if (std::string(c.xokernel) == "dir")
      ::CreateDirectoryA((run + "\\XoKernel.exe").c_str(), nullptr);
    ChildProcess host;
    ASSERT_TRUE(Start(&host, L"x", run));
    const std::string journal = run + "\\TesselClientNet.dll.journal";
    // EXPECT, so a failing case still posts the quit message and waits for the exit.
    EXPECT_TRUE(WaitUntil([&] {
      for (const JournalLine& line : testing_support::ReadJournal(journal))
        if (line.event == "TESSEL_StartModule") return true;
      return false;
    }));
    ::PostMessageW(WaitForWindow(host), kQuitMessage, 65518, 0);
    EXPECT_EQ(0u, host.Wait(kExitWaitMs));
  }
}

TEST_F(TesselClientRun, TwoStartsAtOnceLeaveOneRunning) {
  Install();
  ChildProcess a, b;
  // Started back to back so that both contend at once.
  ASSERT_TRUE(Start(&a));
  ASSERT_TRUE(Start(&b));
  // The one that gave way ends with 0 at once; the other runs on.
  ASSERT_TRUE(WaitUntil([&] { return !a.IsRunning() || !b.IsRunning(); }, 20000));
  // Which of the two survived is only known at run time.
  ChildProcess& running = a.IsRunning() ? a : b;
  ChildProcess& gone = a.IsRunning() ? b : a;
  // It has already ended, so Wait(0) returns its exit code at once.
  EXPECT_EQ(0u, gone.Wait(0));
  EXPECT_TRUE(running.IsRunning());
  ASSERT_TRUE(WaitForEvent("TESSEL_StartModule"));
  QuitAndExpectCleanExit(&running, WaitForWindow(running));
  // Only the surviving copy loaded the module.
  EXPECT_EQ(1, CountEvent("attach"));
}

}  // namespace
