// The network-module loader in the test process: export names, module
// path, binding, the load task's steps and the command-line hand-over,
// against the fixture modules built beside this test (tests/fixtures/netmod).
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "P2PKernel/HostGlobals.h"
#include "P2PKernel/LoadBrivoTask.h"
#include "P2PKernel/NetModule.h"
#include "gtest/gtest.h"
#include "support/capture_logger.h"
#include "support/child_process.h"
#include "support/journal_reader.h"
#include "support/test_util.h"

namespace {

using testing_support::CaptureLogger;
using testing_support::DecodeNarrow;
using testing_support::DecodeWide;
using testing_support::Events;
using testing_support::ExeDirW;
using testing_support::JournalLine;
using testing_support::ReadJournal;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::Widen;

typedef std::vector<std::string> Strings;

const char kSuccessLine[] = "CBrivoDllLoadHelper::LoadDll,N: Load brivo.dll success!\n";

// Points the fixture module's journal at a fresh file and gives it a script.
class ModuleJournal {
 public:
  explicit ModuleJournal(const std::wstring& script = L"")
      : path_(dir_.path() + "journal.txt") {
    env_.Set(L"TESSEL_MODULE_JOURNAL", Widen(path_));
    env_.Set(L"TESSEL_MODULE_SCRIPT", script);
  }
  std::vector<JournalLine> Lines() const { return ReadJournal(path_); }
  Strings Events() const { return testing_support::Events(Lines()); }

 private:
  ScopedTempDir dir_;
  const std::string path_;
  ScopedEnvironment env_;
};

// The host's globals for one test.
class ScopedHostGlobals {
 public:
  ScopedHostGlobals(HWND window, const std::wstring& command_line) {
    g_hwnd = window;
    g_cmdline = command_line;
  }
  ~ScopedHostGlobals() {
    g_hwnd = nullptr;
    g_cmdline.clear();
  }
};

NetModuleEdition Edition(const wchar_t* file, NetModuleNameRule names = kNamesByFileVersion,
                         CommandLineHandOver how = kUtf8ToSlot15) {
  NetModuleEdition edition = {file, "TesselClientNet.dll", names, how};
  return edition;
}

// Log lines with their line numbers blanked out.
Strings LogShapes(CaptureLogger& logger) {
  Strings shapes;
  for (const std::string& text : logger.texts())
    shapes.push_back(std::regex_replace(text, std::regex(",[0-9]+"), ",N"));
  return shapes;
}

const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5a5a0));

// A version takes the plain names only when its first three words are 10, 0, 0 and its last is at
// most 13; each case below moves one word just past that range, so a check that ignored any one
// word would fail a case.
TEST(NetModuleNames, OnlyVersions10000To10013UsePlainNames) {
  struct Case {
    VersionWords version;
    bool plain;
  } cases[] = {
      {{10, 0, 0, 0}, true},   {{10, 0, 0, 13}, true},  {{10, 0, 0, 14}, false},
      {{10, 0, 0, 65535}, false}, {{10, 0, 1, 0}, false}, {{10, 1, 0, 0}, false},
      {{11, 0, 0, 0}, false},  {{9, 0, 0, 13}, false},  {{0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    const VersionWords& v = c.version;
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                 std::to_string(v.build) + "." + std::to_string(v.revision));
    EXPECT_EQ(c.plain, IsPlainNameVersion(v));
    // The start export is expected to follow IsPlainNameVersion case by case, so
    // ExportNamesForVersion is held to the same boundary.
    EXPECT_STREQ(c.plain ? "StartModule" : "TESSEL_StartModule", ExportNamesForVersion(v).start);
  }
  // Unlike the other plain names, the plain interface-version export keeps a leading underscore.
  EXPECT_STREQ("_GetInterfaceVersion", kPlainExportNames.interface_version);
  EXPECT_STREQ("TESSEL_GetInterfaceVersion", kTesselExportNames.interface_version);
}

// The folder is cut at the last backslash when there is one and at the last slash otherwise; an
// executable path with neither separator, or an empty one, gives an empty result.
TEST(NetModulePath, IsTheExecutablesFolderAndTheFileName) {
  struct Case {
    const wchar_t* exe;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\Program Files\\Tessel\\TesselClient.exe", L"C:\\Program Files\\Tessel\\M.dll"},
      {L"C:/tessel/TesselClient.exe", L"C:/tessel/M.dll"},
      // The last backslash counts even before a later slash.
      {L"C:\\tessel\\sub/TesselClient.exe", L"C:\\tessel\\M.dll"},
      {L"TesselClient.exe", L""},
      {L"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(c.expected), ComposeNetModulePath(c.exe, L"M.dll")) << c.exe;
}

// GetNetModulePath returns the composed path only for an existing file; a missing name and a
// folder with a module-like name both give an empty string.
TEST(NetModulePath, NeedsAFileBesideTheExecutable) {
  EXPECT_EQ(ExeDirW() + L"netmod_demo.dll", GetNetModulePath(L"netmod_demo.dll"));
  EXPECT_EQ(L"", GetNetModulePath(L"no-such-module.dll"));
  // The process id keeps parallel runs apart, and the ".dll" ending leaves being a folder as the
  // only reason the lookup can fail.
  const std::wstring folder = L"netmod-folder-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  ASSERT_TRUE(CreateDirectoryW((ExeDirW() + folder).c_str(), nullptr));
  EXPECT_EQ(L"", GetNetModulePath(folder.c_str()));
  // Removed whatever the check found, so a failed expectation does not leave the folder behind.
  RemoveDirectoryW((ExeDirW() + folder).c_str());
}

// Every fixture exports both name sets, so the prefix seen in the journal shows which set the
// loader bound. A file without version information gets the prefixed set.
TEST(NetModuleLoader, BindsTheNameSetOfTheFileVersion) {
  struct Case {
    const wchar_t* file;
    NetModuleNameRule rule;
    const char* prefix;
  } cases[] = {
      {L"netmod_v10_0_0_0_both.dll", kNamesByFileVersion, ""},
      {L"netmod_v10_0_0_13_both.dll", kNamesByFileVersion, ""},
      {L"netmod_v10_0_0_14_both.dll", kNamesByFileVersion, "TESSEL_"},
      {L"netmod_v10_0_1_0_both.dll", kNamesByFileVersion, "TESSEL_"},
      {L"netmod_v10_1_0_0_both.dll", kNamesByFileVersion, "TESSEL_"},
      {L"netmod_v11_0_0_0_both.dll", kNamesByFileVersion, "TESSEL_"},
      {L"netmod_noversion_both.dll", kNamesByFileVersion, "TESSEL_"},
      // XoKernel's rule ignores the version.
      {L"netmod_v11_0_0_0_both.dll", kAlwaysPlainNames, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file);
    ModuleJournal journal;
    ScopedHostGlobals globals(kWindow, L"");
    {
      CBrivoDllLoadHelper helper(Edition(c.file, c.rule));
      ASSERT_TRUE(helper.LoadDll());
      EXPECT_TRUE(helper.IsLoaded());
      helper.StartModule();
      helper.StopModule();
      helper.Unload();
    }
    const std::string p = c.prefix;
    // "threads-joined" before "detach" shows the stop has finished before the library goes.
    EXPECT_EQ((Strings{"attach", p + "SetLumoHWnd", p + "StartModule", p + "StopModule",
                       "threads-joined", "detach"}),
              journal.Events());
  }
}

// A failed binding must neither start the module nor leave it loaded once the exit pass is over.
TEST(NetModuleLoader, ModulesLackingARequiredNameAreNeverStarted) {
  struct Case {
    const wchar_t* file;
    NetModuleNameRule rule;
    Strings after_init;  // module events after the init pass
    Strings after_exit;  // and after the exit pass
  } cases[] = {
      // 10.0.0.5 asks for the plain names; it has only the prefixed ones.
      {L"netmod_v10_0_0_5_tessel.dll", kNamesByFileVersion, {"attach"}, {"attach", "detach"}},
      {L"netmod_demo.dll", kAlwaysPlainNames, {"attach"}, {"attach", "detach"}},
      // Without "RegModule": the window is handed over, and the exit pass
      // stops the module although it never started.
      {L"netmod_v10_0_0_13_noreg.dll",
       kNamesByFileVersion,
       {"attach", "SetLumoHWnd"},
       {"attach", "SetLumoHWnd", "StopModule", "threads-joined", "detach"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file);
    ModuleJournal journal;
    // The command line is set, yet no CreateP2PFile or SetValueA appears in any case: a module
    // that failed to bind is not given it.
    ScopedHostGlobals globals(kWindow, L"ba_cmd is not handed over");
    CaptureLogger logger;
    lumokernel::CLoadBrivoTask task(Edition(c.file, c.rule));
    task.OnInit();
    EXPECT_EQ(c.after_init, journal.Events());
    // The init pass is expected to log exactly this one line in every case, with its number made N
    // by LogShapes.
    EXPECT_EQ(Strings{kSuccessLine}, LogShapes(logger));
    task.OnUpdate();
    task.OnExit();
    EXPECT_EQ(c.after_exit, journal.Events());
    // GetModuleHandleW returns null only when no copy of the fixture is mapped, so this shows the
    // exit pass released the library.
    EXPECT_EQ(nullptr, GetModuleHandleW(c.file));
  }
}

// Without the task around it, a helper whose binding failed part-way is destroyed without freeing
// its library.
TEST(NetModuleLoader, APartlyBoundHolderLeavesItsLibraryLoaded) {
  ModuleJournal journal;
  ScopedHostGlobals globals(kWindow, L"");
  {
    CBrivoDllLoadHelper helper(Edition(L"netmod_v10_0_0_13_noreg.dll"));
    EXPECT_FALSE(helper.LoadDll());
    EXPECT_FALSE(helper.IsLoaded());
  }
  // It never started, so nothing of it runs; it only stays mapped.
  EXPECT_EQ((Strings{"attach", "SetLumoHWnd"}), journal.Events());
  // The test frees the library itself so that later tests load the fixture fresh and the journal
  // sees a new "attach".
  HMODULE left = GetModuleHandleW(L"netmod_v10_0_0_13_noreg.dll");
  ASSERT_NE(nullptr, left);
  FreeLibrary(left);
}

// A repeated LoadDll reports success, logs no second line and does not call SetLumoHWnd again.
TEST(NetModuleLoader, ASecondLoadDllDoesNothing) {
  ModuleJournal journal;
  ScopedHostGlobals globals(kWindow, L"");
  CaptureLogger logger;
  {
    CBrivoDllLoadHelper helper(Edition(L"netmod_demo.dll"));
    ASSERT_TRUE(helper.LoadDll());
    ASSERT_TRUE(helper.LoadDll());
    EXPECT_EQ(1u, logger.texts().size());
  }
  // Fully bound and never started: unloaded without a stop.
  EXPECT_EQ((Strings{"attach", "TESSEL_SetLumoHWnd", "detach"}), journal.Events());
  EXPECT_EQ(nullptr, GetModuleHandleW(L"netmod_demo.dll"));
}

TEST(LoadTask, HandsOverWindowAndCommandLineThenStarts) {
  struct Case {
    const char* name;
    const wchar_t* file;
    std::wstring command_line;
    std::wstring script;
    Strings events;
  } cases[] = {
      {"command line",
       L"netmod_demo.dll",
       L"\x9891\x9053" L"1 --port 8080 \"a b\"",
       L"",
       {"attach", "TESSEL_SetLumoHWnd", "TESSEL_CreateP2PFile", "SetValueA",
        "TESSEL_DeleteP2PFile", "TESSEL_StartModule"}},
      {"empty command line", L"netmod_demo.dll", L"", L"",
       {"attach", "TESSEL_SetLumoHWnd", "TESSEL_StartModule"}},
      {"no object",
       L"netmod_demo.dll",
       L"x",
       L"CreateP2PFile=null",
       {"attach", "TESSEL_SetLumoHWnd", "TESSEL_CreateP2PFile", "TESSEL_DeleteP2PFile",
        "TESSEL_StartModule"}},
      {"no setter",
       L"netmod_v10_0_0_13_nosetter.dll",
       L"x",
       L"",
       {"attach", "CreateP2PFile", "SetValueA", "DeleteP2PFile", "StartModule"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleJournal journal(c.script);
    ScopedHostGlobals globals(kWindow, c.command_line);
    lumokernel::CLoadBrivoTask task(Edition(c.file));
    task.OnInit();
    const std::vector<JournalLine> lines = journal.Lines();
    EXPECT_EQ(c.events, Events(lines));
    for (const JournalLine& line : lines) {
      // find rather than == accepts both the prefixed and the plain name of the window call.
      if (line.event.find("SetLumoHWnd") != std::string::npos) {
        EXPECT_EQ("0x5a5a0", line.Arg("window"));
      }
      if (line.event == "SetValueA") {
        EXPECT_EQ("ba_cmd", DecodeNarrow(line.Arg("key")));
        // The whole line as UTF-8: 频道1 is e9 a2 91 e9 81 93 31.
        EXPECT_EQ(c.command_line == L"x" ? "x"
                                         : "\xe9\xa2\x91\xe9\x81\x93" "1 --port 8080 \"a b\"",
                  DecodeNarrow(line.Arg("value")));
      }
    }
    // The object handed to the method is the one created and then deleted;
    // without one, the null object is still deleted.
    const JournalLine* created = testing_support::FindEvent(lines, "TESSEL_CreateP2PFile");
    const JournalLine* deleted = testing_support::FindEvent(lines, "TESSEL_DeleteP2PFile");
    const JournalLine* set = testing_support::FindEvent(lines, "SetValueA");
    // Each pointer is null in the cases that lack that event, so the comparisons run only where
    // both exist.
    if (created && deleted) {
      EXPECT_EQ(created->Arg("object"), deleted->Arg("object"));
    }
    if (created && set) {
      EXPECT_EQ(created->Arg("object"), set->Arg("object"));
    }
    if (c.script == L"CreateP2PFile=null") {
      EXPECT_EQ("0x0", deleted->Arg("object"));
    }
    // Unloads the module before the next case builds a new journal, so each case starts from
    // "attach".
    task.OnExit();
  }
}

// Both blocks wait on the journal because "thread-start" and "thread-end" are written by the
// module's own thread and may arrive after the call returns.
TEST(LoadTask, ReleasingAStartedModuleStopsItBeforeUnloading) {
  // The module runs a thread of its own from StartModule on.
  const std::wstring script = L"StartModule=thread";
  const Strings load = {"attach", "TESSEL_SetLumoHWnd", "TESSEL_StartModule", "thread-start"};
  const Strings stop = {"TESSEL_StopModule", "thread-end", "threads-joined", "detach"};
  {
    // An init pass without an exit pass before it (the exit event failed).
    ModuleJournal journal(script);
    ScopedHostGlobals globals(kWindow, L"");
    lumokernel::CLoadBrivoTask task(Edition(L"netmod_demo.dll"));
    task.OnInit();
    // Four events: the load list, including the thread's start.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return journal.Events().size() == 4; }));
    // A second init pass on a started module first stops and unloads it, then loads it again.
    task.OnInit();
    // Twelve is the load list, the four stop events and the load list again.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return journal.Events().size() == 12; }));
    Strings expected = load;
    expected.insert(expected.end(), stop.begin(), stop.end());
    expected.insert(expected.end(), load.begin(), load.end());
    EXPECT_EQ(expected, journal.Events());
    const JournalLine* detach = testing_support::FindEvent(journal.Lines(), "detach");
    // The journal records the module's live thread count at detach; "0" means its thread had ended
    // before the library was unloaded.
    EXPECT_EQ("0", detach->Arg("threads"));
    task.OnExit();
  }
  {
    // The task goes with its module started (the engine released at the end
    // of the process).
    ModuleJournal journal(script);
    ScopedHostGlobals globals(kWindow, L"");
    {
      lumokernel::CLoadBrivoTask task(Edition(L"netmod_demo.dll"));
      task.OnInit();
      // The task is destroyed without OnExit; its destructor must still produce the four stop
      // events, and the library must be gone afterwards.
      ASSERT_TRUE(testing_support::WaitUntil([&] { return journal.Events().size() == 4; }));
    }
    Strings expected = load;
    expected.insert(expected.end(), stop.begin(), stop.end());
    EXPECT_EQ(expected, journal.Events());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"netmod_demo.dll"));
  }
}

// Slot 15 gets the line as UTF-8 through SetValueA and slot 20 gets it unchanged through
// SetValueW, both under the key "ba_cmd".
TEST(CommandLineHandOver, Slot15TakesUtf8AndSlot20TakesWideText) {
  ModuleJournal journal;
  ScopedHostGlobals globals(kWindow, L"");
  CBrivoDllLoadHelper helper(Edition(L"netmod_demo.dll"));
  ASSERT_TRUE(helper.LoadDll());
  void* file = helper.CreateP2PFile();
  ASSERT_NE(nullptr, file);
  // Chinese, a character outside the BMP (a surrogate pair) and quotes.
  const std::wstring line = L"\x9891\x9053" L"1 \xd840\xdc00 \"x y\"";
  // The two calls on the same object are expected to produce exactly one SetValueA and one
  // SetValueW.
  HandOverCommandLine(static_cast<IP2PFile*>(file), kUtf8ToSlot15, line);
  HandOverCommandLine(static_cast<IP2PFile*>(file), kWideToSlot20, line);
  // A null object makes no call at all, which the event list below confirms by having no third or
  // fourth set.
  HandOverCommandLine(nullptr, kUtf8ToSlot15, line);
  HandOverCommandLine(nullptr, kWideToSlot20, line);
  helper.DeleteP2PFile(file);

  const std::vector<JournalLine> lines = journal.Lines();
  // No other method of the object was called.
  EXPECT_EQ((Strings{"attach", "TESSEL_SetLumoHWnd", "TESSEL_CreateP2PFile", "SetValueA",
                     "SetValueW", "TESSEL_DeleteP2PFile"}),
            Events(lines));
  // lines[2] is the creation, lines[3] the UTF-8 set and lines[4] the wide set, in the order of
  // the event list above.
  const std::string object = lines[2].Arg("object");
  EXPECT_EQ(object, lines[3].Arg("object"));
  EXPECT_EQ("ba_cmd", DecodeNarrow(lines[3].Arg("key")));
  // The pair d840 dc00 is one code point, U+20000, so it becomes four bytes f0 a0 80 80 rather
  // than two three-byte halves. The literal is split before "1" because 1 is a hex digit and would
  // otherwise extend the \x93 escape; the same split keeps the \x9053 escape from absorbing "1" in
  // the wide literals.
  EXPECT_EQ("\xe9\xa2\x91\xe9\x81\x93" "1 \xf0\xa0\x80\x80 \"x y\"", DecodeNarrow(lines[3].Arg("value")));
  EXPECT_EQ(object, lines[4].Arg("object"));
  EXPECT_EQ(L"ba_cmd", DecodeWide(lines[4].Arg("key")));
  // The wide slot gets the original UTF-16 text, surrogate pair included, with no conversion.
  EXPECT_EQ(line, DecodeWide(lines[4].Arg("value")));
}

}  // namespace
