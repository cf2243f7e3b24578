// The 32-bit programs from end to end: the real i686 TesselClient.exe and
// XoKernel.exe (the folder in TESSEL_PROGRAMS32) with the i686 test network
// module (TESSEL_FIXTURES32), started by this 64-bit driver under Wine's
// WoW64. Each case runs alone in a Wine prefix of its own
// (scripts/lib/lane32-test); tests/lane32/ registers them.
//
// Under qemu's i386 emulation (TESSEL_LANE32_EMULATED=1) a 32-bit program
// takes minutes to start, the symbol library cannot initialise (the
// minidump stays empty and the report takes the frame-pointer walk), and the
// memory figures of the report are the emulator's. The cases check what the
// programs control and wait as long as the emulator needs.
#include <windows.h>

#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/config_dir.h"
#include "support/crash_files.h"
#include "support/data_folder.h"
#include "support/host_program.h"
#include "support/journal_reader.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::JournalLine;
using testing_support::ReadFileBytes;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;
using testing_support::Widen;
using testing_support::WriteFileBytes;

bool EmulatedI386() {
  const char* value = ::getenv("TESSEL_LANE32_EMULATED");
  return value && std::string(value) == "1";
}

const UINT kQuitMessage = 1271;
const wchar_t kChannelArguments[] = L"--channel \x9891\x9053" L"1";  // "频道1"
const char kChannelArgumentsUtf8[] = "--channel \xE9\xA2\x91\xE9\x81\x93" "1";

// A bound for one step of a program: its start, its end, its crash.
DWORD StepMs() { return EmulatedI386() ? 15 * 60 * 1000 : 60 * 1000; }

// The Windows form of the Linux folder in |variable|, with a trailing
// backslash.
std::string Folder32(const char* variable) {
  const char* value = ::getenv(variable);
  EXPECT_NE(nullptr, value) << variable << " names no folder";
  std::string folder = value ? value : "";
  for (char& c : folder)
    if (c == '/') c = '\\';
  if (!folder.empty() && folder[0] == '\\') folder = "Z:" + folder;
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

void CopyInto(const std::string& from, const std::string& to) {
  ASSERT_TRUE(::CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " -> " << to;
}

// A 32-bit program installed in a folder with a module beside it.
class Install32 {
 public:
  Install32(const std::string& folder, const char* program, const char* module,
            const char* module_as)
      : folder_(folder), program_(program), module_as_(module_as) {
    ::CreateDirectoryA(folder_.c_str(), nullptr);
    CopyInto(Folder32("TESSEL_PROGRAMS32") + program, Path(program));
    CopyInto(Folder32("TESSEL_FIXTURES32") + module, Path(module_as));
  }
  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }
  bool Start(ChildProcess* process, const std::wstring& arguments) const {
    return process->Start(Widen(Path(program_)), arguments);
  }
  std::vector<JournalLine> Journal() const {
    return testing_support::ReadJournal(Path(module_as_ + ".journal"));
  }
  bool WaitForEvent(const std::string& event) const {
    return WaitUntil([&] { return testing_support::FindEvent(Journal(), event) != nullptr; },
                     StepMs());
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string program_;
  std::string module_as_;
};

HWND WaitForWindow(const ChildProcess& process, const wchar_t* title) {
  HWND window = nullptr;
  WaitUntil([&] { return (window = testing_support::FindHostWindow(process.id(), title)) != nullptr; },
            StepMs());
  return window;
}

// The module's calls, in order, all on one thread that is not the window's.
void ExpectModuleCallsOnTheKernelThread(const std::vector<JournalLine>& journal,
                                        const std::vector<std::string>& events, HWND window) {
  EXPECT_EQ(events, testing_support::Events(journal));
  ASSERT_GE(journal.size(), 3u);
  const DWORD kernel = journal[1].thread;
  for (size_t i = 1; i + 1 < journal.size(); ++i) EXPECT_EQ(kernel, journal[i].thread) << i;
  EXPECT_NE(::GetWindowThreadProcessId(window, nullptr), kernel);
}

// The start-up line with the command line, the window line, and the two
// exit lines, in the code page the case runs under.
void ExpectStartAndExitLines(const std::vector<std::string>& texts) {
  const bool chinese = ::GetACP() == 936;
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(chinese ? std::string("================= \xE5\x90\xAF\xE5\x8A\xA8lumokernel,\xE5\x91\xBD"
                                  "\xE4\xBB\xA4\xE8\xA1\x8C\xE5\x8F\x82\xE6\x95\xB0\xE4\xB8\xBA:") +
                          kChannelArgumentsUtf8 + " =================="
                    : "================= ??lumokernel,??????:--channel ??1 ==================",
            texts[0]);
  EXPECT_EQ(chinese ? "\xE6\x98\xAF\xE5\x90\xA6\xE6\x98\xBE\xE7\xA4\xBA\xE7\xAA\x97\xE5\x8F\xA3:0"
                    : "??????:0",
            texts[1]);
  const size_t n = texts.size();
  EXPECT_EQ(chinese ? "[LUMOKERNEL\xE6\xAD\xA3\xE5\x9C\xA8\xE9\x80\x80\xE5\x87\xBA]...."
                    : "[LUMOKERNEL????]....",
            texts[n - 2]);
  EXPECT_EQ(chinese ? "[LUMOAP\xE6\x88\x90\xE5\x8A\x9F\xE9\x80\x80\xE5\x87\xBA]" : "[LUMOAP????]",
            texts[n - 1]);
}

// ---- TesselClient's normal road, with either set of export names --------

struct ModuleCase {
  const char* name;
  const char* module;  // the i686 fixture DLL
  const char* prefix;  // of the export names its version selects
};

void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.name; }

class TesselClient32Run : public testing_support::ConfigDirTest,
                          public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(TesselClient32Run, RunsTheModuleAndEndsOnTheQuitMessage) {
  const ModuleCase& c = GetParam();
  MakeConfigDir();
  ScopedTempDir temp;
  const std::string logs = temp.path() + "logs";
  ASSERT_TRUE(WriteFileBytes(GetConfigDir() + "lumolog.ini",
                             "[log]\r\nopen=1\r\nsave_path=" + logs + "\r\n"));
  const Install32 install(temp.path() + "Tessel Host", "TesselClient.exe", c.module,
                          "TesselClientNet.dll");
  const std::string p = c.prefix;

  ChildProcess host;
  ASSERT_TRUE(install.Start(&host, kChannelArguments));
  ASSERT_TRUE(install.WaitForEvent(p + "StartModule"));
  HWND window = WaitForWindow(host, L"TesselClient");
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(::IsWindowVisible(window));
  ASSERT_TRUE(::PostMessageW(window, kQuitMessage, 65518, 0));
  ASSERT_EQ(0u, host.Wait(StepMs()));

  const std::vector<JournalLine> journal = testing_support::ModuleLines(install.Journal());
  ExpectModuleCallsOnTheKernelThread(
      journal,
      {"attach", p + "SetLumoHWnd", p + "CreateP2PFile", "SetValueA", p + "DeleteP2PFile",
       p + "StartModule", p + "StopModule", "threads-joined", "detach"},
      window);
  // "SetValueA": the 15th method of the module's object, both texts UTF-8.
  testing_support::ExpectWindowAndCommandLine(journal, p + "SetLumoHWnd", window,
                                              kChannelArgumentsUtf8);

  const std::vector<std::string> folders = testing_support::SubFolders(logs + "\\lumolog");
  ASSERT_EQ(1u, folders.size());
  const std::vector<std::string> texts =
      testing_support::LogFileTexts(folders[0] + "\\lumokernel.log");
  ExpectStartAndExitLines(texts);
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ("CheckTesselStartup shell_start", texts[2]);
  EXPECT_NE(std::string::npos, texts[5].find(": Load brivo.dll success!")) << texts[5];
}

// 10.0.0.13 selects the names without prefix, 11.0.0.0 the "TESSEL_" ones.
const ModuleCase kModuleCases[] = {
    {"PlainNames", "netmod_v10_0_0_13_both.dll", ""},
    {"PrefixedNames", "netmod_demo.dll", "TESSEL_"},
};

INSTANTIATE_TEST_SUITE_P(Modules, TesselClient32Run, ::testing::ValuesIn(kModuleCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- TesselClient's crash road -------------------------------------------

class TesselClient32Crash : public testing_support::ConfigDirTest {
 protected:
  static std::string Ini(const char* file, const char* section, const char* key) {
    char value[4096] = {0};
    ::GetPrivateProfileStringA(section, key, "<missing>", value, sizeof(value),
                               (GetConfigDir() + file).c_str());
    return value;
  }
};

// 8 hexadecimal digits as a number; the regular expressions below have
// already checked that they are digits.
unsigned long Hex8(const std::string& text) { return strtoul(text.c_str(), nullptr, 16); }

TEST_F(TesselClient32Crash, FaultInTheModuleLeavesTheCrashFiles) {
  MakeConfigDir();
  ASSERT_TRUE(WriteFileBytes(GetConfigDir() + "lmnetwork.ini",
                             "[exceptstat]\r\nexceptioncnt=41\r\n[Network]\r\nclientid=client-7\r\n"
                             "url=http://host/live/channel-1.flv\r\n"));
  ScopedTempDir temp;
  const Install32 install(temp.path() + "host", "TesselClient.exe", "netmod_demo.dll",
                          "TesselClientNet.dll");
  // A write to a page that allows no access; under the emulator, whose
  // faults all arrive as illegal instructions, the module raises the same
  // access violation with its own context.
  const bool emulated = EmulatedI386();
  ScopedEnvironment environment;
  environment.Set(L"TESSEL_MODULE_SCRIPT",
                  emulated ? L"StartModule=av-raise" : L"StartModule=av-page");
  ChildProcess host;
  const long long started = time(nullptr);
  ASSERT_TRUE(install.Start(&host, L"x"));
  const DWORD exit_code = host.Wait(StepMs());
  ASSERT_NE(ChildProcess::kStillRunning, exit_code) << "the crashed program did not end";
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exit_code);

  const std::vector<JournalLine> journal = install.Journal();
  const JournalLine* fault = testing_support::FindEvent(journal, "fault");
  ASSERT_NE(nullptr, fault);
  const unsigned long page = strtoul(fault->Arg("address").c_str(), nullptr, 16);

  // The minidump: written by the system's library, which cannot work under
  // the emulator; the program still creates the file.
  ASSERT_TRUE(testing_support::FileExists(GetConfigDir() + "kernel.dmp"));
  if (!emulated) {
    const testing_support::DumpException dump =
        testing_support::ReadDumpException(GetConfigDir() + "kernel.dmp");
    EXPECT_TRUE(dump.found);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), dump.code);
    EXPECT_EQ(fault->thread, dump.thread);
  }

  const std::string report = testing_support::GunzipSingleMember(
      ReadFileBytes(GetConfigDir() + "kernelerr.dat"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      report, m,
      std::regex("^\\[ThreadId:([0-9]+)\\]\r\nTesselClient caused an Access Violation "
                 "\\(0xc0000005\\) \r\nin module TesselClientNet\\.dll at ([0-9a-f]{4}):([0-9a-f]{8})\\.\r\n\r\n")))
      << report.substr(0, 300);
  EXPECT_EQ(std::to_string(fault->thread), m[1].str());
  const std::string selector = m[2].str();
  const unsigned long eip = Hex8(m[3].str());
  char eip_upper[16];
  snprintf(eip_upper, sizeof(eip_upper), "%08lX", eip);

  // The system block (its figures are the machine's), the versions and
  // the url, then the exception and the walk that starts at the fault.
  size_t at = 0;
  for (const char* line : {"Error occurred at ", "Operating system:  ", "% memory in use.\r\n",
                           " MBytes user address space free.\r\n"}) {
    at = report.find(line, at);
    ASSERT_NE(std::string::npos, at) << line;
  }
  const std::string path = install.Path("TesselClientNet.dll");
  const std::string middle =
      "Crashed exe version:\t10.0.0.1\r\nCrashed module version:\t11.0.0.0\r\n"
      "\r\nPlaying URL:\r\nhttp://host/live/channel-1.flv\r\n\r\nCall stack:\r\n"
      "----------------------------------------------------\r\n"
      "Exception code: C0000005 ACCESS_VIOLATION\r\n"
      "Fault address:  " + std::string(eip_upper) + " 01:";
  at = report.find(middle, at);
  ASSERT_NE(std::string::npos, at) << report.substr(0, 1500);
  at += middle.size();
  ASSERT_TRUE(std::regex_search(report.begin() + at, report.end(), m,
                                std::regex("^[0-9A-F]{8} (.*) 11\\.0\\.0\\.0\r\n")));
  EXPECT_EQ(path, m[1].str());
  at += m[0].length();
  // Rows of program counter and frame, 8 digits each, from the fault on:
  // the symbol walk names the module's functions; the frame-pointer walk
  // (under the emulator) names sections and modules.
  const std::string stack = report.substr(at, report.find("\r\n---", at) + 2 - at);
  const std::string section_row = "[0-9A-F]{4}:[0-9A-F]{8} [^\r\n]*";
  const std::string row_tail =
      emulated ? section_row : "(?:[A-Za-z_][^\r\n]*\\+[0-9A-F]+|" + section_row + ")";
  const std::regex walk(
      std::string(emulated ? "\\*\\*Address   Frame     Logical addr  Module:\r\n"
                             : "\\*\\*Address   Frame:\r\n") +
      "(?:[0-9A-F]{8}  [0-9A-F]{8}  " + row_tail + "\r\n)+" + (emulated ? "" : "\r\n"));
  EXPECT_TRUE(std::regex_match(stack, walk)) << stack;
  const std::string first_row = stack.substr(stack.find("\r\n") + 2);
  EXPECT_EQ(std::string(eip_upper) + "  ", first_row.substr(0, 10)) << stack;
  if (emulated) {
    EXPECT_EQ(18u, first_row.find("  0001:")) << stack;
    EXPECT_NE(std::string::npos, stack.find(path + "\r\n")) << stack;
  } else {
    EXPECT_EQ(18u, first_row.find("  Fault+")) << stack;
    EXPECT_NE(std::string::npos, stack.find("  tessel_StartModule+")) << stack;
  }

  // The register block of the 32-bit context, then the faulting module.
  ASSERT_TRUE(std::regex_search(
      report, m,
      std::regex("\r\n-{52}\r\n"
                 "CS:0x([0-9A-F]{8})\tSS:0x[0-9A-F]{8}\tDS:0x[0-9A-F]{8}\r\n"
                 "ESI:0x[0-9A-F]{8}\tEDI:0x[0-9A-F]{8}\tESP:0x[0-9A-F]{8}\tEBP:0x[0-9A-F]{8}\r\n"
                 "EAX:0x[0-9A-F]{8}\tEBX:0x[0-9A-F]{8}\tECX:0x[0-9A-F]{8}\tEDX:0x[0-9A-F]{8}\r\n"
                 "EIP:0x([0-9A-F]{8})\tEFlags:0x[0-9A-F]{8}\r\n"
                 "-{52}\r\n"
                 "Module: ([^\r\n]*) \\[ 0x([0-9A-F]{8}) 11\\.0\\.0\\.0\\]\r\n")))
      << report.substr(0, 3000);
  EXPECT_EQ(Hex8(selector), Hex8(m[1].str()));
  EXPECT_EQ(eip_upper, m[2].str());
  EXPECT_EQ(path, m[3].str());
  const unsigned long module_base = Hex8(m[4].str());
  EXPECT_GT(eip, module_base);

  // The access violation: a write to the fixture's page.
  char av_line[128];
  snprintf(av_line, sizeof(av_line),
           "\r\n-{52}\r\nWrite to location %08lx caused an access violation "
           "clientid\\[client-7\\]\\[([0-9]+)\\]\\[http://host/live/channel-1\\.flv\\]\\.\r\n-{52}\r\n"
           "Module 1\r\n",
           page);
  ASSERT_TRUE(std::regex_search(report, m, std::regex(av_line))) << report.substr(0, 4000);
  EXPECT_LE(started, atoll(m[1].str().c_str()));

  // One block per module, numbered from 1 in ascending address order, the
  // program at its 32-bit base among them and the module with its version.
  const std::regex block(
      "Module ([0-9]+)\r\n([^\r\n]*)\r\nImage Base: 0x([0-9A-F]{8})  Image Size: 0x[0-9a-f]{8}\r\n"
      "Checksum:   0x[0-9a-f]{8}  Time Stamp: 0x[0-9a-f]{8}\r\n"
      "File Size:  [0-9 -]{10}  File Time:  [^\r\n]*\r\n"
      "Version Information:\r\n(?:   [A-Za-z]+: +[^\r\n]*\r\n){5}\r\n");
  int number = 0;
  unsigned long last_base = 0;
  bool program_listed = false, module_listed = false;
  const size_t blocks = m.position(0) + m.length(0) - strlen("Module 1\r\n");
  for (std::sregex_iterator it(report.begin() + blocks, report.end(), block), end; it != end;
       ++it) {
    const std::smatch& b = *it;
    EXPECT_EQ(++number, atoi(b[1].str().c_str()));
    const unsigned long base = Hex8(b[3].str());
    EXPECT_LT(last_base, base) << b[2].str();
    last_base = base;
    if (b[2].str() == install.Path("TesselClient.exe")) {
      program_listed = true;
      EXPECT_EQ("00400000", b[3].str());
      EXPECT_NE(std::string::npos, b[0].str().find("   FileVer:    10.0.0.1\r\n"));
    }
    if (b[2].str() == path) {
      module_listed = true;
      EXPECT_EQ(module_base, base);
      EXPECT_NE(std::string::npos, b[0].str().find("   FileVer:    11.0.0.0\r\n"));
    }
  }
  EXPECT_GE(number, 3);
  EXPECT_TRUE(program_listed);
  EXPECT_TRUE(module_listed);
  EXPECT_EQ("\r\n----------------------------------------------------\r\n",
            report.substr(report.size() - 56));

  char address[32];
  snprintf(address, sizeof(address), "%s-%08lx", selector.c_str(), eip);
  EXPECT_EQ(address, Ini("exception.ini", "lumokernel", "address"));
  EXPECT_EQ("10.0.0.1", Ini("exception.ini", "lumokernel", "version"));
  EXPECT_LE(started, atoll(Ini("exception.ini", "lumokernel", "time").c_str()));
  EXPECT_EQ("42", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ("0", Ini("lmnetwork.ini", "stat", "starttime"));
  EXPECT_EQ("TesselClientNet.dll", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  EXPECT_EQ("TesselClientNet.dll", Ini("msgtn.ini", "msg", "tn1"));
}

// ---- XoKernel's normal road ------------------------------------------------

class XoKernel32Run : public testing_support::DataFolderTest {};

TEST_F(XoKernel32Run, RunsTheModuleAndEndsOnTheQuitMessage) {
  MakeDataFolder();
  ScopedTempDir temp;
  const Install32 install(temp.path() + "Xo Host", "XoKernel.exe", "netmod_v11_0_0_0_plain.dll",
                          "BrivoEx.dll");
  ASSERT_TRUE(WriteFileBytes(install.Path("lumolog.ini"), "[log]\r\nopen=1\r\n"));

  ChildProcess host;
  ASSERT_TRUE(install.Start(&host, kChannelArguments));
  ASSERT_TRUE(install.WaitForEvent("StartModule"));
  HWND window = WaitForWindow(host, L"XoKernel");
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(::PostMessageW(window, kQuitMessage, 65518, 0));
  ASSERT_EQ(0u, host.Wait(StepMs()));

  // The names without prefix whatever the version; the command line as
  // wide text through the 20th method.
  const std::vector<JournalLine> journal = testing_support::ModuleLines(install.Journal());
  ExpectModuleCallsOnTheKernelThread(
      journal,
      {"attach", "SetLumoHWnd", "CreateP2PFile", "SetValueW", "DeleteP2PFile", "StartModule",
       "StopModule", "threads-joined", "detach"},
      window);
  const JournalLine* value = testing_support::FindEvent(journal, "SetValueW");
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(L"ba_cmd", testing_support::DecodeWide(value->Arg("key")));
  EXPECT_EQ(kChannelArguments, testing_support::DecodeWide(value->Arg("value")));

  const std::vector<std::string> folders =
      testing_support::SubFolders(install.Path("lumolog"));
  ASSERT_EQ(1u, folders.size());
  EXPECT_TRUE(std::regex_search(
      folders[0], std::regex("\\\\XoKernel_" + std::to_string(host.id()) + "_\\d{4}(-\\d\\d){5}$")))
      << folders[0];
  const std::vector<std::string> texts =
      testing_support::LogFileTexts(folders[0] + "\\lumokernel.log");
  ASSERT_EQ(7u, texts.size());
  ExpectStartAndExitLines(texts);
  EXPECT_TRUE(std::regex_match(
      texts[3], std::regex("CBrivoDllLoadHelper::LoadDll,\\d+: Load brivo\\.dll success!")));
}

}  // namespace
