// The network-module loader end to end: the test host (tests/fixtures/
// nethost, the real engine and load task) runs from a folder of its own with
// a module file beside it named "TesselClientNet.dll"; the module's and the
// host's steps land in one journal.
#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/journal_reader.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::DecodeNarrow;
using testing_support::Events;
using testing_support::ExeDirW;
using testing_support::FindEvent;
using testing_support::JournalLine;
using testing_support::ModuleLines;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::Widen;

typedef std::vector<std::string> Strings;

const char kSuccessLine[] = "CBrivoDllLoadHelper::LoadDll,N: Load brivo.dll success!\n";
const char kFailureLine[] = "CBrivoDllLoadHelper::LoadDll,N Load TesselClientNet.dll Failed!\n";
const Strings kLoad = {"attach",        "TESSEL_SetLumoHWnd",   "TESSEL_CreateP2PFile",
                       "SetValueA",     "TESSEL_DeleteP2PFile", "TESSEL_StartModule"};
const Strings kUnload = {"TESSEL_StopModule", "threads-joined", "detach"};

Strings Concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct HostRun {
  DWORD exit_code = 0;
  std::vector<JournalLine> lines;

  // The host's log lines, line numbers blanked out.
  Strings LogShapes() const {
    Strings shapes;
    for (const JournalLine& line : lines)
      if (line.event == "host-log")
        shapes.push_back(
            std::regex_replace(DecodeNarrow(line.Arg("text")), std::regex(",[0-9]+"), ",N"));
    return shapes;
  }
  DWORD ThreadOf(const std::string& event, const std::string& n = "") const {
    for (const JournalLine& line : lines)
      if (line.event == event && (n.empty() || line.Arg("n") == n)) return line.thread;
    return 0;
  }
  size_t IndexOf(const std::string& event) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].event == event) return i;
    return lines.size();
  }
};

// A folder holding the test host; the caller puts the module file beside it.
class HostFolder {
 public:
  explicit HostFolder(const std::wstring& subfolder = L"")
      : folder_(Widen(temp_.path()) + subfolder) {
    if (!subfolder.empty()) CreateDirectoryW(folder_.c_str(), nullptr);
    testing_support::CopyFileTo(ExeDirW() + L"net_host.exe", folder_ + L"net_host.exe");
  }
  ~HostFolder() {
    // Wide calls: the folder's name may lie outside the ANSI code page.
    DeleteFileW(module().c_str());
    RemoveDirectoryW(module().c_str());
    DeleteFileW((folder_ + L"net_host.exe").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring module() const { return folder_ + L"TesselClientNet.dll"; }
  bool PutModule(const std::wstring& fixture) const {
    return testing_support::CopyFileTo(ExeDirW() + fixture, module());
  }

  HostRun Run(const std::wstring& arguments, int quit_after_init,
              const std::wstring& script = L"") const {
    ScopedTempDir journal_dir;
    const std::string journal = journal_dir.path() + "journal.txt";
    ScopedEnvironment env;
    env.Set(L"TESSEL_MODULE_JOURNAL", Widen(journal));
    env.Set(L"TESSEL_MODULE_SCRIPT", script);
    env.Set(L"TESSEL_HOST_QUIT_AFTER_INIT", std::to_wstring(quit_after_init));
    HostRun run;
    ChildProcess host;
    EXPECT_TRUE(host.Start(folder_ + L"net_host.exe", arguments));
    run.exit_code = host.Wait(60000);
    run.lines = testing_support::ReadJournal(journal);
    return run;
  }

 private:
  ScopedTempDir temp_;
  const std::wstring folder_;
};

TEST(HostRun, LoadsStartsAndStopsTheModuleOnTheKernelThread) {
  HostFolder folder;
  ASSERT_TRUE(folder.PutModule(L"netmod_demo.dll"));
  // 频道1 and quotes: the whole line reaches the module as UTF-8.
  const HostRun run = folder.Run(L"\x9891\x9053" L"1 --name \"a b\"", 1);
  ASSERT_EQ(0u, run.exit_code);

  const std::vector<JournalLine> module = ModuleLines(run.lines);
  EXPECT_EQ(Concat(kLoad, kUnload), Events(module));
  const DWORD kernel = run.ThreadOf("host-init");
  EXPECT_NE(0u, kernel);
  EXPECT_NE(run.ThreadOf("host-start"), kernel);
  for (const JournalLine& line : module) EXPECT_EQ(kernel, line.thread) << line.raw;

  EXPECT_EQ(FindEvent(run.lines, "host-start")->Arg("window"), module[1].Arg("window"));
  EXPECT_EQ("ba_cmd", DecodeNarrow(module[3].Arg("key")));
  EXPECT_EQ("\xe9\xa2\x91\xe9\x81\x93" "1 --name \"a b\"", DecodeNarrow(module[3].Arg("value")));

  // Stopped and unloaded inside Stop's exit pass.
  const size_t detach = run.IndexOf("detach");
  EXPECT_LT(run.IndexOf("host-stop-begin"), run.IndexOf("TESSEL_StopModule"));
  EXPECT_LT(detach, run.IndexOf("host-exit-pass"));
  EXPECT_LT(detach, run.IndexOf("host-stop-end"));

  const Strings logs = run.LogShapes();
  EXPECT_EQ(1, std::count(logs.begin(), logs.end(), kSuccessLine));
  EXPECT_EQ(0, std::count(logs.begin(), logs.end(), kFailureLine));
}

TEST(HostRun, RestartLoadsTheModuleAgainOnANewKernelThread) {
  HostFolder folder;
  ASSERT_TRUE(folder.PutModule(L"netmod_demo.dll"));
  // The module asks for the restart (message 1274) once it has started.
  const HostRun run = folder.Run(L"x", 2, L"StartModule#1=post:1274:0");
  ASSERT_EQ(0u, run.exit_code);

  const std::vector<JournalLine> module = ModuleLines(run.lines);
  Strings first = kLoad;
  first.push_back("post");
  EXPECT_EQ(Concat(Concat(Concat(first, kUnload), kLoad), kUnload), Events(module));
  ASSERT_EQ(19u, module.size());
  const DWORD first_thread = run.ThreadOf("host-init", "1");
  const DWORD second_thread = run.ThreadOf("host-init", "2");
  EXPECT_NE(first_thread, second_thread);
  for (size_t i = 0; i < module.size(); ++i)
    EXPECT_EQ(i < 10 ? first_thread : second_thread, module[i].thread) << module[i].raw;
  EXPECT_EQ("2", module[10].Arg("load"));
  EXPECT_EQ("x", DecodeNarrow(module[13].Arg("value")));
  ASSERT_NE(nullptr, FindEvent(run.lines, "host-message"));
  EXPECT_EQ("1274", FindEvent(run.lines, "host-message")->Arg("message"));
}

TEST(HostRun, BadModuleFilesFailWithoutHarmingTheHost) {
  const std::string module = testing_support::ReadFileBytes(
      testing_support::ExeDir() + "netmod_demo.dll");
  ASSERT_GT(module.size(), 8192u);
  struct Case {
    const char* name;
    bool directory;
    std::string bytes;
    int failure_lines;
  } cases[] = {
      {"text file", false, "this is not a library\r\n", 1},
      {"empty file", false, "", 1},
      {"truncated library", false, module.substr(0, module.size() / 2), 1},
      {"headers only", false, module.substr(0, 1024), 1},
      // A folder of that name is not a module: no attempt, no line.
      {"directory", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder folder;
    if (c.directory) {
      ASSERT_TRUE(CreateDirectoryW(folder.module().c_str(), nullptr));
    } else {
      HANDLE file = CreateFileW(folder.module().c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, file);
      DWORD written = 0;
      WriteFile(file, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &written, nullptr);
      CloseHandle(file);
    }
    const HostRun run = folder.Run(L"x", 1);
    EXPECT_EQ(0u, run.exit_code);
    EXPECT_EQ(Strings(), Events(ModuleLines(run.lines)));
    const Strings logs = run.LogShapes();
    EXPECT_EQ(c.failure_lines, std::count(logs.begin(), logs.end(), kFailureLine));
    EXPECT_EQ(0, std::count(logs.begin(), logs.end(), kSuccessLine));
    // The host went on: init and exit passes ran, and it ended normally.
    EXPECT_NE(nullptr, FindEvent(run.lines, "host-exit-pass"));
    EXPECT_NE(nullptr, FindEvent(run.lines, "host-exit"));
  }
}

TEST(HostRun, AFolderOutsideTheAnsiCodePageStillChoosesNamesByVersion) {
  // 频道 has no form in code page 1252; the version is read through the
  // wide path, so 10.0.0.13 still selects the unprefixed names.
  HostFolder folder(L"\x9891\x9053\\");
  ASSERT_TRUE(folder.PutModule(L"netmod_v10_0_0_13_both.dll"));
  const HostRun run = folder.Run(L"x", 1);
  ASSERT_EQ(0u, run.exit_code);
  EXPECT_EQ((Strings{"attach", "SetLumoHWnd", "CreateP2PFile", "SetValueA", "DeleteP2PFile",
                     "StartModule", "StopModule", "threads-joined", "detach"}),
            Events(ModuleLines(run.lines)));
}

// The module's script, as later tests use it: the events it must show in
// this order, and how the host ends.
TEST(TestModule, ScriptedActionsHappen) {
  struct Case {
    const char* script;
    int quit_after_init;
    DWORD exit_code;
    Strings in_order;
  } cases[] = {
      // The module ends the host itself, from a thread of its own.
      {"StartModule=post:1271:65518@200", 0, 0,
       {"TESSEL_StartModule", "post", "host-message", "TESSEL_StopModule", "threads-joined"}},
      // A delayed post that StopModule cancels; a slow stop.
      {"StartModule=post:1271:1@60000;StopModule=sleep:300", 1, 0,
       {"TESSEL_StartModule", "TESSEL_StopModule", "sleep", "post-cancelled", "threads-joined",
        "host-stop-end"}},
      {"StartModule=av-write", 0, EXCEPTION_ACCESS_VIOLATION, {"TESSEL_StartModule", "fault"}},
      {"CreateP2PFile=av-read", 0, EXCEPTION_ACCESS_VIOLATION, {"attach", "fault"}},
      {"StartModule=thread-av-read@100", 0, EXCEPTION_ACCESS_VIOLATION,
       {"TESSEL_StartModule", "thread-start", "fault"}},
      // A C++ exception that nothing catches: with no top-level filter in
      // this host, GCC's run time ends the process through abort() (3).
      {"StartModule=thread-throw", 0, 3, {"TESSEL_StartModule", "thread-start", "fault"}},
      {"StartModule=fault-threads:3", 0, EXCEPTION_ACCESS_VIOLATION,
       {"thread-start", "thread-start", "thread-start", "fault-threads", "fault"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    HostFolder folder;
    ASSERT_TRUE(folder.PutModule(L"netmod_demo.dll"));
    const HostRun run = folder.Run(L"x", c.quit_after_init, Widen(c.script));
    EXPECT_EQ(c.exit_code, run.exit_code);
    size_t at = 0;
    for (const std::string& event : c.in_order) {
      while (at < run.lines.size() && run.lines[at].event != event) ++at;
      EXPECT_LT(at, run.lines.size()) << event << " missing or out of order";
      ++at;
    }
  }
}

}  // namespace
