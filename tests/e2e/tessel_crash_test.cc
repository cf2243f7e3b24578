// Crashes of the real TesselClient under Wine: the test network module
// faults on the kernel thread, on its own threads, on the main thread, or
// lets a C++ exception escape; the crash files in the configuration
// directory must describe that one fault. Every case runs alone.
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/config_dir.h"
#include "support/crash_files.h"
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

// A crash writes a minidump (seconds under Wine) before anything else.
const DWORD kCrashWaitMs = 90000;
// Expected as both the exit code and the dump's exception code for the access-violation cases.
const DWORD kAccessViolation = 0xC0000005;
// The exit and exception code expected when a C++ exception leaves a thread of the module.
const DWORD kEscapedCppException = 0x20474343;
// The per-user key whose ProxyEnable value the program must set to 0 when it ends, after a crash
// or normally.
const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Gives 0xFFFFFFFF when the key cannot be opened, which no test accepts as a reset.
DWORD ReadProxyEnable() {
  DWORD value = 0xFFFFFFFF, size = sizeof(value);
  HKEY key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return value;
  ::RegQueryValueExA(key, "ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                     &size);
  ::RegCloseKey(key);
  return value;
}

// Creates the key when it is absent. ASSERT_EQ only returns from this helper.
void SetProxyEnable(DWORD value) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
  ::RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                   sizeof(value));
  ::RegCloseKey(key);
}

// A visible message box of the process.
HWND FindDialogOf(DWORD pid) {
  // #32770 is the window class of a standard dialog; only a visible one counts.
  return testing_support::FindTopWindow(pid, L"#32770", nullptr, /*visible_only=*/true);
}

// Installs the program and the test module in "host". It seeds lmnetwork.ini with a crash count of
// 41 and the client id and URL that the crash report must repeat. It also sets ProxyEnable to 1,
// so each test can see the program reset it.
class TesselClientCrash : public testing_support::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    MakeConfigDir();
    install_ = temp_.path() + "host";
    ::CreateDirectoryA(install_.c_str(), nullptr);
    ASSERT_TRUE(::CopyFileA((ExeDir() + "TesselClient.exe").c_str(),
                            (install_ + "\\TesselClient.exe").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA((ExeDir() + "netmod_demo.dll").c_str(),
                            (install_ + "\\TesselClientNet.dll").c_str(), FALSE));
    // "lmnetwork.ini" and "LMNetwork.ini" are one file.
    WriteConfig("lmnetwork.ini",
                "[exceptstat]\r\nexceptioncnt=41\r\n[Network]\r\nclientid=client-7\r\n"
                "url=http://host/live/channel-1.flv\r\n");
    SetProxyEnable(1);
  }

  static void WriteConfig(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testing_support::WriteFileBytes(GetConfigDir() + name, text));
  }
  // Gives "<missing>" when the file, section or key is absent. Values are read through a 4096-byte
  // buffer.
  static std::string Ini(const char* file, const char* section, const char* key) {
    char value[4096] = {0};
    ::GetPrivateProfileStringA(section, key, "<missing>", value, sizeof(value),
                               (GetConfigDir() + file).c_str());
    return value;
  }
  std::vector<JournalLine> Journal() const {
    return testing_support::ReadJournal(install_ + "\\TesselClientNet.dll.journal");
  }
  // Runs TesselClient with the module told to act by |script|.
  DWORD RunUntilItCrashes(const std::string& script, ChildProcess* host) {
    ScopedEnvironment environment;
    environment.Set(L"TESSEL_MODULE_SCRIPT", Widen(script));
    EXPECT_TRUE(host->Start(Widen(install_ + "\\TesselClient.exe"), L"x"));
    return host->Wait(kCrashWaitMs);
  }

  ScopedTempDir temp_;
  std::string install_;
};

// One crash kind: the module script that causes it, the expected code and description, and whether
// the report must place the fault in TesselClientNet.dll and name an access line.
struct FaultCase {
  const char* name;
  const char* script;
  DWORD code;
  const char* description;
  bool in_module;       // the faulting instruction lies in the network module
  const char* access;   // start of the access-violation line, or null
};

// Makes gtest print a case by its name.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class TesselClientCrashKinds : public TesselClientCrash,
                               public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TesselClientCrashKinds, LeaveOneCompleteRecord) {
  const FaultCase& c = GetParam();
  ChildProcess host;
  const DWORD exit_code = RunUntilItCrashes(c.script, &host);
  // Without an exit, the remaining checks would read files still being written.
  ASSERT_NE(ChildProcess::kStillRunning, exit_code) << "the crashed program did not end";
  EXPECT_EQ(c.code, exit_code);

  // The faulting threads, as the module journalled them before faulting.
  std::vector<DWORD> faulting;
  // Several threads may journal "fault" (four with fault-threads:4), and the dump must name one of
  // them.
  for (const JournalLine& line : Journal())
    if (line.event == "fault") faulting.push_back(line.thread);
  ASSERT_FALSE(faulting.empty());

  // The dump: the fault with the faulting thread's context at the fault,
  // every thread with its context (at least the main, kernel and print
  // threads), and the modules.
  const testing_support::DumpStreams streams =
      testing_support::ReadDumpStreams(GetConfigDir() + "kernel.dmp");
  const testing_support::DumpException& dump = streams.exception;
  ASSERT_TRUE(dump.found);
  EXPECT_EQ(c.code, dump.code);
  EXPECT_NE(faulting.end(), std::find(faulting.begin(), faulting.end(), dump.thread));
  EXPECT_NE(0u, streams.exception_address);
  // The faulting thread's context must be the one at the fault: its program counter equals the
  // exception address.
  EXPECT_EQ(streams.exception_address, streams.context_pc);
  EXPECT_TRUE(streams.HasThread(dump.thread));
  EXPECT_GE(streams.threads.size(), 3u);
  EXPECT_EQ(streams.threads.size(), streams.threads_with_context);
  EXPECT_TRUE(streams.HasModule(install_ + "\\TesselClient.exe"));
  EXPECT_TRUE(streams.HasModule(install_ + "\\TesselClientNet.dll"));

  // kernelerr.dat is gzip data of a single member.
  const std::string report =
      testing_support::GunzipSingleMember(ReadFileBytes(GetConfigDir() + "kernelerr.dat"));
  std::smatch first;
  // Header: the decimal thread id, the description, the code as eight hex digits, the module, and
  // segment:offset of the fault.
  ASSERT_TRUE(std::regex_search(
      report, first,
      std::regex("^\\[ThreadId:([0-9]+)\\]\r\nTesselClient caused (.+) \\(0x([0-9a-f]{8})\\) "
                 "\r\nin module (\\S+) at ([0-9a-f]{4}):([0-9a-f]{8,16})\\.\r\n\r\n")))
      << report.substr(0, 300);
  EXPECT_EQ(std::to_string(dump.thread), first[1].str());
  EXPECT_EQ(c.description, first[2].str());
  char code[16];
  // Formatted as eight lowercase hex digits; for example 0xC0000005 becomes "c0000005".
  snprintf(code, sizeof(code), "%08x", static_cast<unsigned>(c.code));
  EXPECT_EQ(code, first[3].str());
  // The escaped-exception case does not fault inside the module, so its module name is not
  // checked.
  if (c.in_module) {
    EXPECT_EQ("TesselClientNet.dll", first[4].str());
  }

  // The blocks in the order of the report's layout.
  const std::vector<std::string> in_order = {
      "Error occurred at ",  "Operating system:  ",
      "Crashed exe version:\t10.0.0.1\r\n", "Crashed module version:\t",
      "\r\nPlaying URL:\r\nhttp://host/live/channel-1.flv\r\n\r\n",
      "Call stack:\r\n",     "Exception code: ",
      "Fault address:  ",    "**Address   Frame",
      "RIP:0x",              "Module 1\r\n"};
  // Each search starts where the previous block was found, so a block found only earlier in the
  // report fails the check.
  size_t at = 0;
  for (const std::string& block : in_order) {
    const size_t found = report.find(block, at);
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << block;
    at = found;
  }
  // The stack walk names functions (the programs carry DWARF 4 symbols).
  const size_t stack = report.find("**Address   Frame:\r\n");
  EXPECT_TRUE(std::regex_search(report.substr(stack, report.find("RIP:0x") - stack),
                                std::regex("\r\n[0-9A-F]+  [0-9A-F]+  [A-Za-z_][A-Za-z0-9_:]*\\+[0-9A-F]+\r\n")))
      << report.substr(stack, 600);
  if (c.in_module) {
    EXPECT_NE(std::string::npos, report.find("Crashed module version:\t11.0.0.0\r\n"));
    EXPECT_NE(std::string::npos, report.find("\\TesselClientNet.dll [ 0x"));
  }
  // The access line starts with the case's text and continues with the client id and the URL from
  // lmnetwork.ini.
  if (c.access) {
    EXPECT_NE(std::string::npos,
              report.find(std::string(c.access) +
                          " caused an access violation clientid[client-7][")) << c.access;
    EXPECT_NE(std::string::npos, report.find("][http://host/live/channel-1.flv].\r\n"));
  }

  // The seeded count of 41 must have gone up by exactly one.
  EXPECT_EQ("42", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ("0", Ini("lmnetwork.ini", "stat", "starttime"));
  // The same segment and offset as in the report header, joined here by a dash.
  EXPECT_TRUE(std::regex_match(Ini("exception.ini", "lumokernel", "address"),
                               std::regex("[0-9a-f]{4}-[0-9a-f]{8,16}")));
  EXPECT_EQ("10.0.0.1", Ini("exception.ini", "lumokernel", "version"));
  const long long crashed_at = atoll(Ini("exception.ini", "lumokernel", "time").c_str());
  // The recorded crash time must lie within 600 seconds of now.
  EXPECT_LT(std::llabs(static_cast<long long>(time(nullptr)) - crashed_at), 600);
  EXPECT_EQ(0u, ReadProxyEnable());
}

// The script names the module entry point and the fault to make there; "@100" gives a delay and
// ":4" a thread count, as the case names show.
const FaultCase kFaultCases[] = {
    {"KernelThreadRead", "StartModule=av-read", kAccessViolation, "an Access Violation", true,
     "Read from location 00000010"},
    {"KernelThreadWrite", "StartModule=av-write", kAccessViolation, "an Access Violation", true,
     "Write to location 00000018"},
    {"ModuleThread", "StartModule=thread-av-write@100", kAccessViolation,
     "an Access Violation", true, "Write to location 00000018"},
    {"MainThread", "StartModule=main-av", kAccessViolation, "an Access Violation", true,
     "Write to location 00000018"},
    {"FourThreadsAtOnce", "StartModule=fault-threads:4", kAccessViolation,
     "an Access Violation", true, "Write to location 00000018"},
    {"EscapedCppException", "StartModule=thread-throw@100", kEscapedCppException,
     "an Unknown exception type", false, nullptr},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Faults, TesselClientCrashKinds, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// With pop_errorbox=1 the crash shows a box. While it is open, the dump exists but the count is
// still 41 and there is no report; both appear only after OK.
TEST_F(TesselClientCrash, NoticeBoxComesBetweenTheDumpAndTheStatistics) {
  WriteConfig("p2pnetwork.ini", "[Debug]\r\npop_errorbox=1\r\n");
  ScopedEnvironment environment;
  environment.Set(L"TESSEL_MODULE_SCRIPT", L"StartModule=av-write");
  ChildProcess host;
  ASSERT_TRUE(host.Start(Widen(install_ + "\\TesselClient.exe"), L"x"));
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = FindDialogOf(host.id())) != nullptr; }, kCrashWaitMs));
  // The caption is GBK text handed to the narrow call: "提示" under 936.
  if (::GetACP() == 936) {
    wchar_t caption[16] = {0};
    ::GetWindowTextW(box, caption, 16);
    EXPECT_EQ(std::wstring(L"\x63D0\x793A"), caption);
  }
  EXPECT_TRUE(FileExists(GetConfigDir() + "kernel.dmp"));
  EXPECT_EQ("41", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_FALSE(FileExists(GetConfigDir() + "kernelerr.dat"));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(kAccessViolation, host.Wait(kCrashWaitMs));
  EXPECT_EQ("42", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_TRUE(FileExists(GetConfigDir() + "kernelerr.dat"));
}

TEST_F(TesselClientCrash, MissingConfigurationDirectoryStillEnds) {
  // With the directory gone, the program must still end with the fault's code, leave the directory
  // uncreated and reset the proxy.
  ASSERT_TRUE(testing_support::RemoveTree(GetConfigDir()));
  ChildProcess host;
  EXPECT_EQ(kAccessViolation, RunUntilItCrashes("StartModule=av-write", &host));
  EXPECT_FALSE(testing_support::DirExists(GetConfigDir()));
  EXPECT_EQ(0u, ReadProxyEnable());
}

TEST_F(TesselClientCrash, NormalEndResetsTheProxyToo) {
  ScopedEnvironment environment;
  // The module posts 1271 with 65518 after 200 ms, which ends the program normally: no dump, and
  // the count stays at 41.
  environment.Set(L"TESSEL_MODULE_SCRIPT", L"StartModule=post:1271:65518@200");
  ChildProcess host;
  ASSERT_TRUE(host.Start(Widen(install_ + "\\TesselClient.exe"), L"x"));
  EXPECT_EQ(0u, host.Wait(kCrashWaitMs));
  EXPECT_EQ(0u, ReadProxyEnable());
  EXPECT_FALSE(FileExists(GetConfigDir() + "kernel.dmp"));
  EXPECT_EQ("41", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
}

}  // namespace
