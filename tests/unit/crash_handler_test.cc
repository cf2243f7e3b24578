// The crash handler: the register block's faulting-module entry in this
// process, and the filter end to end in the crash fixture, which installs
// the handler as the host does and then faults or drives the filter. The
// crash files land in the configuration directory.
#include <windows.h>

#include <dbghelp.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "crashreport/ContextRegisters.h"
#include "crashreport/ExceptionReport.h"
#include "crashreport/FaultingModule.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/UnhandledException.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/crash_files.h"
#include "support/config_dir.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDir;
using testing_support::Widen;

// Well inside the test's own time limit, so that a hang shows as a failure.
const DWORD kChildTimeoutMs = 60000;
const std::string kSeparator(kReportSeparator);

std::string Hex(DWORD_PTR value, const char* format = "%08" PRIXPTR) {
  char text[32];
  snprintf(text, sizeof(text), format, static_cast<uintptr_t>(value));
  return text;
}

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(module, path, MAX_PATH - 1);
  return path;
}

class CrashHandlerTest : public testing_support::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    MakeConfigDir();
  }

  static std::string Config(const char* file) { return GetConfigDir() + file; }
  static void SetIni(const char* file, const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(::WritePrivateProfileStringA(section, key, value.c_str(), Config(file).c_str()));
  }
  static std::string Ini(const char* file, const char* section, const char* key) {
    std::vector<char> value(8192);
    ::GetPrivateProfileStringA(section, key, "<missing>", value.data(),
                               static_cast<DWORD>(value.size()), Config(file).c_str());
    return value.data();
  }
};

// The filter of the crash fixture, run end to end.
class CrashFilterTest : public CrashHandlerTest {
 protected:
  void SetUp() override {
    CrashHandlerTest::SetUp();
    SetIni("LMNetwork.ini", "Network", "clientid", "client-7");
    SetIni("LMNetwork.ini", "Network", "url", url_);
  }

  bool Start(const char* mode, const std::string& exe = ExeDir() + "crasher.exe") {
    start_time_ = _time64(nullptr);
    return child_.Start(Widen(exe), Widen(std::string(mode) + " \"" + facts_path() + "\""));
  }
  // The exit code; fails the test when the fixture does not end.
  DWORD Finish() {
    const DWORD exit_code = child_.Wait(kChildTimeoutMs);
    EXPECT_NE(ChildProcess::kStillRunning, exit_code) << "the fixture hangs";
    end_time_ = _time64(nullptr);
    return exit_code;
  }
  // The crash notice box: a visible dialog of the fixture's process, shown
  // once its texts are set. Null when the fixture ends without one.
  HWND WaitForNoticeBox() {
    HWND box = nullptr;
    testing_support::WaitUntil(
        [&] {
          box = testing_support::FindTopWindow(child_.id(), L"#32770", nullptr, true);
          return box != nullptr || !child_.IsRunning();
        },
        kChildTimeoutMs);
    return box;
  }
  std::string facts_path() const { return facts_dir_.path() + "facts.txt"; }
  // The fixture's "key=value" lines; the last one of a key wins.
  std::string Fact(const std::string& key) const {
    const std::string text = "\n" + ReadFileBytes(facts_path());
    const size_t at = text.rfind("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    const size_t value = at + key.size() + 2;
    return text.substr(value, text.find('\n', value) - value);
  }
  unsigned long long FactNumber(const std::string& key) const {
    return strtoull(Fact(key).c_str(), nullptr, 10);
  }

  // The text of "kernelerr.dat", which must hold exactly one gzip member.
  static std::string Report() {
    return testing_support::GunzipSingleMember(ReadFileBytes(Config("kernelerr.dat")));
  }
  static testing_support::DumpException ReadDump() {
    return testing_support::ReadDumpException(Config("kernel.dmp"));
  }

  // Block 1 of the report for the fixture's pointers.
  std::string FirstBlock(const char* description, DWORD code) const {
    char text[512];
    snprintf(text, sizeof(text),
             "[ThreadId:%s]\r\ncrasher caused %s (0x%08x) \r\nin module crasher.exe at %04x:%s.\r\n\r\n",
             Fact("thread").c_str(), description, static_cast<unsigned>(code),
             static_cast<unsigned>(FactNumber("cs")), Hex(FactNumber("pc"), "%08" PRIxPTR).c_str());
    return text;
  }

  std::string url_ = "http://host/live?id=5%25";
  ChildProcess child_;
  ScopedTempDir facts_dir_;
  long long start_time_ = 0;
  long long end_time_ = 0;
};

// Finds the text in |text| at or after |from|; the position behind it, or
// npos (and a failure) when it is missing.
size_t Expect(const std::string& text, const std::string& part, size_t from) {
  if (from == std::string::npos) return from;
  const size_t at = text.find(part, from);
  EXPECT_NE(std::string::npos, at) << "missing after " << from << ": " << part;
  return at == std::string::npos ? at : at + part.size();
}

BOOL CALLBACK CollectText(HWND window, LPARAM parameter) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 511);
  reinterpret_cast<std::vector<std::wstring>*>(parameter)->push_back(text);
  return TRUE;
}

std::wstring Ansi(const char* text) {
  wchar_t wide[512] = {};
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 511);
  return wide;
}

TEST(CrashNotice, TextsAreTheChineseNoticeInGbk) {
  wchar_t text[128] = {};
  ASSERT_NE(0, ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, kCrashNoticeText, -1, text, 128));
  EXPECT_STREQ(L"\x6B64\x4E3A\x5185\x6D4B\x7248\x672C\x5D29\x6E83\x63D0\x793A,\x8BF7\x4E0D\x8981"
               L"\x5173\x95ED\x6B64\x5BF9\x8BDD\x6846\xFF0C\x901A\x77E5P2P\x9879\x76EE\x7EC4!!!!!",
               text);  // 此为内测版本崩溃提示,请不要关闭此对话框，通知P2P项目组!!!!!
  ASSERT_NE(0, ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, kCrashNoticeCaption, -1, text, 128));
  EXPECT_STREQ(L"\x63D0\x793A", text);  // 提示
}

class RegisterBlockTest : public CrashHandlerTest {
 protected:
  void SetUp() override {
    CrashHandlerTest::SetUp();
    ResetFaultingModuleStateForTesting();
    ASSERT_TRUE(g_report_buffer.AllocateFirstBlock());
    memset(&context_, 0, sizeof(context_));
  }
  void TearDown() override {
    ResetFaultingModuleStateForTesting();
    CrashHandlerTest::TearDown();
  }
  std::string Report() {
    g_report_buffer.Empty();
    ReportRegisters(&context_);
    return g_report_buffer.text();
  }
  CONTEXT context_;
};

// The registers of the build's context: 64-bit in the test build, 32-bit
// (those of the deliverables) in the 32-bit lane.
TEST_F(RegisterBlockTest, RegisterLinesThenTheSeparator) {
  context_.SegSs = 0x2B;
  context_.SegDs = 0x2B;
  context_.EFlags = 0x246;
#if defined(_WIN64)
  context_.SegCs = 0x33;
  context_.Rsi = 0x1111111111111111ull;
  context_.Rdi = 0x2222;
  context_.Rsp = 0;  // nothing to follow: no faulting-module entry
  context_.Rbp = 0x4444000000004444ull;
  context_.Rax = 0xA;
  context_.Rbx = 0xB;
  context_.Rcx = 0xC;
  context_.Rdx = 0xFFFFFFFFFFFFFFFFull;
  context_.Rip = 0;
  EXPECT_EQ("CS:0x00000033\tSS:0x0000002B\tDS:0x0000002B\r\n"
            "RSI:0x1111111111111111\tRDI:0x0000000000002222\tRSP:0x0000000000000000\tRBP:0x4444000000004444\r\n"
            "RAX:0x000000000000000A\tRBX:0x000000000000000B\tRCX:0x000000000000000C\tRDX:0xFFFFFFFFFFFFFFFF\r\n"
            "RIP:0x0000000000000000\tEFlags:0x00000246\r\n" + kSeparator,
            Report());
#else
  context_.SegCs = 0x23;
  context_.Esi = 0x11111111;
  context_.Edi = 0x2222;
  context_.Esp = 0;  // nothing to follow: no faulting-module entry
  context_.Ebp = 0x44440000;
  context_.Eax = 0xA;
  context_.Ebx = 0xB;
  context_.Ecx = 0xC;
  context_.Edx = 0xFFFFFFFF;
  context_.Eip = 0;
  EXPECT_EQ("CS:0x00000023\tSS:0x0000002B\tDS:0x0000002B\r\n"
            "ESI:0x11111111\tEDI:0x00002222\tESP:0x00000000\tEBP:0x44440000\r\n"
            "EAX:0x0000000A\tEBX:0x0000000B\tECX:0x0000000C\tEDX:0xFFFFFFFF\r\n"
            "EIP:0x00000000\tEFlags:0x00000246\r\n" + kSeparator,
            Report());
#endif
}

DWORD_PTR& StackPointer(CONTEXT* context) {
#if defined(_WIN64)
  return context->Rsp;
#else
  return context->Esp;
#endif
}

// The faulting-module entry: the module of the program counter or, for a
// program counter of 0, of the return address at the top of the stack.
TEST_F(RegisterBlockTest, FaultingModuleOfTheProgramCounterOrOfTheReturnAddress) {
  const DWORD_PTR in_exe = reinterpret_cast<DWORD_PTR>(&ReportRegisters) + 4;
  const std::string exe = ModulePath(nullptr);
  const std::string base = Hex(reinterpret_cast<DWORD_PTR>(::GetModuleHandleA(nullptr)));
  const std::string module_line = "Module: " + exe + " [ 0x" + base + " ";

  SetContextProgramCounter(&context_, in_exe);
  std::string text = Report();
  size_t entry = text.find(kSeparator) + kSeparator.size();
  EXPECT_EQ(0u, text.compare(entry, module_line.size(), module_line)) << text;
  EXPECT_EQ("address: 0x" + Hex(in_exe) + "\r\n", text.substr(text.rfind("address: ")));
  EXPECT_EQ(exe.substr(exe.rfind('\\') + 1), Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));

  // A call through a null pointer: the return address names the caller.
  ResetFaultingModuleStateForTesting();
  alignas(16) DWORD_PTR stack[2] = {in_exe, 0};
  SetContextProgramCounter(&context_, 0);
  StackPointer(&context_) = reinterpret_cast<DWORD_PTR>(&stack[0]);
  text = Report();
  entry = text.find(kSeparator) + kSeparator.size();
  EXPECT_EQ(0u, text.compare(entry, module_line.size(), module_line)) << text;
  EXPECT_EQ("address: 0x" + Hex(in_exe) + "\r\n", text.substr(text.rfind("address: ")));

  // A stack pointer that is no word address: no entry.
  ResetFaultingModuleStateForTesting();
  StackPointer(&context_) += 1;
  text = Report();
  EXPECT_EQ(text.size(), text.find(kSeparator) + kSeparator.size()) << text;
}

TEST_F(CrashFilterTest, FirstFaultWritesDumpStatisticsAndReportAfterTheNotice) {
  SetIni("lmnetwork.ini", "exceptstat", "exceptioncnt", "41");
  SetIni("p2pnetwork.ini", "Debug", "pop_errorbox", "1");
  ASSERT_TRUE(Start("handmade-av"));

  // The notice comes up once the dump is written, before the statistics.
  HWND box = WaitForNoticeBox();
  ASSERT_NE(nullptr, box) << "no crash notice box";
  wchar_t caption[64] = {};
  ::GetWindowTextW(box, caption, 63);
  EXPECT_EQ(Ansi(kCrashNoticeCaption), caption);
  std::vector<std::wstring> texts;
  ::EnumChildWindows(box, &CollectText, reinterpret_cast<LPARAM>(&texts));
  bool has_text = false;
  for (const std::wstring& text : texts) has_text = has_text || text == Ansi(kCrashNoticeText);
  EXPECT_TRUE(has_text);
  EXPECT_TRUE(FileExists(Config("kernel.dmp")));
  HANDLE dump = ::CreateFileA(Config("kernel.dmp").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, dump) << "the dump is held open without sharing";
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
  if (dump != INVALID_HANDLE_VALUE) ::CloseHandle(dump);
  EXPECT_EQ("41", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_FALSE(FileExists(Config("kernelerr.dat")));
  EXPECT_FALSE(FileExists(Config("exception.ini")));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);

  EXPECT_EQ(1u, Finish());  // the filter's answer
  const testing_support::DumpException exception = ReadDump();
  EXPECT_TRUE(exception.found);
  EXPECT_EQ(FactNumber("thread"), exception.thread);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exception.code);

  EXPECT_EQ("42", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ("0", Ini("lmnetwork.ini", "stat", "starttime"));
  EXPECT_EQ("crasher.exe", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  EXPECT_EQ("crasher.exe", Ini("msgtn.ini", "msg", "tn1"));
  char address[64];
  snprintf(address, sizeof(address), "%04x-%s", static_cast<unsigned>(FactNumber("cs")),
           Hex(FactNumber("pc"), "%08" PRIxPTR).c_str());
  EXPECT_EQ(address, Ini("exception.ini", "lumokernel", "address"));
  const long long time = strtoll(Ini("exception.ini", "lumokernel", "time").c_str(), nullptr, 10);
  EXPECT_LE(start_time_, time);
  EXPECT_GE(end_time_, time);
  EXPECT_EQ("1.2.3.4", Ini("exception.ini", "lumokernel", "version"));

  // The blocks of the report, in their order.
  const std::string text = Report();
  const std::string exe = ExeDir() + "crasher.exe";
  size_t at = Expect(text, FirstBlock("an Access Violation", EXCEPTION_ACCESS_VIOLATION), 0);
  EXPECT_EQ(FirstBlock("an Access Violation", EXCEPTION_ACCESS_VIOLATION).size(), at);
  at = Expect(text, "Error occurred at ", at);
  at = Expect(text, "\r\n" + exe + ", run by ", at);
  at = Expect(text, " MBytes user address space free.\r\n"
                    "Crashed exe version:\t1.2.3.4\r\n"
                    "Crashed module version:\t1.2.3.4\r\n"
                    "\r\nPlaying URL:\r\n" + url_ + "\r\n\r\n"
                    "Call stack:\r\n" + kSeparator +
                    "Exception code: C0000005 ACCESS_VIOLATION\r\n"
                    "Fault address:  " + Hex(FactNumber("pc")) + " 01:",
              at);
  at = Expect(text, " " + exe + " 1.2.3.4\r\n**Address   Frame:\r\n", at);
  // The walk starts at the captured program counter: in CaptureBreakpoint
  // in the 64-bit build; in the 32-bit programs RtlCaptureContext takes the
  // frame of its caller's caller (it follows EBP).
  if (sizeof(void*) == 8) {
    at = Expect(text, "CaptureBreakpoint+", at);
  } else {
    EXPECT_EQ(at, text.find(Hex(FactNumber("pc")) + "  ", at)) << text;
  }
  at = Expect(text, "\r\n\r\n" + kSeparator + "CS:0x", at);
#if defined(_WIN64)
  at = Expect(text, "RIP:0x" + Hex(FactNumber("pc"), "%016" PRIXPTR) + "\tEFlags:0x", at);
#else
  at = Expect(text, "EIP:0x" + Hex(FactNumber("pc")) + "\tEFlags:0x", at);
#endif
  at = Expect(text, kSeparator + "Module: " + exe + " [ 0x", at);
  at = Expect(text, kSeparator + "Read from location dead0000 caused an access violation clientid[client-7][", at);
  at = Expect(text, "][" + url_ + "].\r\n" + kSeparator + "Module 1\r\n", at);
  // The program is one of the blocks; the first in the 32-bit programs,
  // where it lies lowest.
  at = Expect(text, "\r\n" + exe + "\r\n", at == std::string::npos ? at : at - 2);
  ASSERT_GE(text.size(), kSeparator.size() + 2);
  EXPECT_EQ("\r\n" + kSeparator, text.substr(text.size() - kSeparator.size() - 2));
}

TEST_F(CrashFilterTest, NullPointersGiveTheDumpAndAnEmptyReportOnly) {
  SetIni("lmnetwork.ini", "exceptstat", "exceptioncnt", "41");
  ASSERT_TRUE(Start("null-pointers"));
  EXPECT_EQ(1u, Finish());
  const testing_support::DumpException exception = ReadDump();
  EXPECT_TRUE(exception.found);
  EXPECT_EQ(FactNumber("thread"), exception.thread);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_BREAKPOINT), exception.code);
  EXPECT_EQ("", Report());
  EXPECT_EQ("41", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ("<missing>", Ini("lmnetwork.ini", "stat", "starttime"));
  EXPECT_EQ("<missing>", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  EXPECT_FALSE(FileExists(Config("exception.ini")));
}

// A real write fault on a second thread, with the longest url: the process
// ends with the exception code, and the access-violation line stays within
// its buffer with its end intact.
TEST_F(CrashFilterTest, RealFaultOnAWorkerThreadWithTheLongestUrl) {
  url_ = "http://host/" + std::string(4095 - 12, 'u');
  SetIni("LMNetwork.ini", "Network", "url", url_);
  ASSERT_TRUE(Start("thread-av"));
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), Finish());
  // The dump: the fault with the faulting thread's context at the fault,
  // every thread with its context, and the modules.
  const testing_support::DumpStreams dump = testing_support::ReadDumpStreams(Config("kernel.dmp"));
  EXPECT_EQ(FactNumber("thread"), dump.exception.thread);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), dump.exception.code);
  EXPECT_NE(0u, dump.exception_address);
  EXPECT_EQ(dump.exception_address, dump.context_pc);
  EXPECT_TRUE(dump.HasThread(FactNumber("thread")));
  EXPECT_TRUE(dump.HasThread(FactNumber("main_thread")));
  EXPECT_EQ(dump.threads.size(), dump.threads_with_context);
  char system_dir[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetSystemDirectoryA(system_dir, MAX_PATH));
  EXPECT_TRUE(dump.HasModule(ExeDir() + "crasher.exe"));
  EXPECT_TRUE(dump.HasModule(std::string(system_dir) + "\\ntdll.dll"));
  EXPECT_EQ("1", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));  // none before

  const std::string text = Report();
  EXPECT_EQ(0u, text.find("[ThreadId:" + Fact("thread") +
                          "]\r\ncrasher caused an Access Violation (0xc0000005) \r\nin module crasher.exe at "))
      << text.substr(0, 200);
  EXPECT_NE(std::string::npos, text.find("\r\nPlaying URL:\r\n" + url_ + "\r\n\r\n"));
  const std::string location = Hex(FactNumber("fault_address"), "%08" PRIxPTR);
  const std::string head = "Write to location " + location + " caused an access violation clientid[client-7][";
  const size_t line = text.find(kSeparator + head);
  ASSERT_NE(std::string::npos, line);
  const size_t line_start = line + kSeparator.size();
  const size_t line_end = text.find("\r\n", line_start) + 2;
  const std::string av_line = text.substr(line_start, line_end - line_start);
  EXPECT_LE(av_line.size(), 999u);
  EXPECT_TRUE(std::regex_match(av_line, std::regex("Write to location " + location +
                                                   " caused an access violation "
                                                   "clientid\\[client-7\\]\\[\\d+\\]\\[http://host/u+\\]\\.\r\n")))
      << av_line;
  EXPECT_EQ(0u, text.compare(line_end, kSeparator.size() + 10, kSeparator + "Module 1\r\n"));
}

// Without the symbol library the call stack goes along the frame pointers,
// although the minidump's library has initialised the symbols; the dump is
// written all the same. A copy of the fixture under a name of its own runs
// with IMAGEHLP.DLL switched off (Wine's library settings per program).
TEST_F(CrashFilterTest, FramePointerWalkWithoutTheSymbolLibrary) {
  const std::string name = "crasher_without_imagehlp.exe";
  const std::string program_key = "Software\\Wine\\AppDefaults\\" + name;
  const std::string overrides_key = program_key + "\\DllOverrides";
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_CURRENT_USER, overrides_key.c_str(), 0, nullptr,
                                             0, KEY_WRITE, nullptr, &key, nullptr));
  const LONG set = ::RegSetValueExA(key, "imagehlp", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
  ::RegCloseKey(key);
  struct RemoveKeys {
    std::string overrides, program;
    ~RemoveKeys() {
      ::RegDeleteKeyA(HKEY_CURRENT_USER, overrides.c_str());
      ::RegDeleteKeyA(HKEY_CURRENT_USER, program.c_str());
    }
  } remove_keys{overrides_key, program_key};
  ASSERT_EQ(ERROR_SUCCESS, set);
  const std::string exe = facts_dir_.path() + name;
  ASSERT_TRUE(::CopyFileA((ExeDir() + "crasher.exe").c_str(), exe.c_str(), FALSE));

  ASSERT_TRUE(Start("handmade-av", exe));
  EXPECT_EQ(1u, Finish());
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), ReadDump().code);
  const std::string text = Report();
  const size_t walk = text.find("Call stack:\r\n");
  ASSERT_NE(std::string::npos, walk) << text.substr(0, 600);
  const std::string stack = text.substr(walk, text.find("CS:0x", walk) - walk);
  // The first row: the captured program counter in the fixture's code.
  EXPECT_NE(std::string::npos, stack.find("\r\n**Address   Frame     Logical addr  Module:\r\n" +
                                          Hex(FactNumber("pc")) + "  "))
      << stack;
  EXPECT_NE(std::string::npos, stack.find(" " + exe + "\r\n")) << stack;
}

// A second thread enters while the first entry is at work: it waits, writes
// nothing and answers 1. After the first entry the filter that was in
// force before the handler is back: a later fault reaches it.
TEST_F(CrashFilterTest, SecondEntryWritesNothingAndLaterFaultsReachThePreviousFilter) {
  SetIni("lmnetwork.ini", "exceptstat", "exceptioncnt", "41");
  ASSERT_TRUE(Start("concurrent"));
  EXPECT_EQ(0x5150u, Finish());
  ASSERT_EQ("1", Fact("second_entered_first")) << "the second entry came too late to test";
  EXPECT_EQ("1", Fact("second_result"));
  EXPECT_EQ("1", Fact("first_result"));
  EXPECT_EQ("42", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  const testing_support::DumpException exception = ReadDump();
  EXPECT_EQ(FactNumber("thread"), exception.thread);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exception.code);
  EXPECT_EQ(0u, Report().find(FirstBlock("an Access Violation", EXCEPTION_ACCESS_VIOLATION)));
}

TEST_F(CrashFilterTest, PureVirtualCallIsReportedAsABreakpoint) {
  ASSERT_TRUE(Start("pure-call"));
  EXPECT_EQ(3u, Finish());
  const testing_support::DumpException exception = ReadDump();
  EXPECT_EQ(FactNumber("thread"), exception.thread);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_BREAKPOINT), exception.code);
  const std::string text = Report();
  EXPECT_EQ(0u, text.find("[ThreadId:" + Fact("thread") +
                          "]\r\ncrasher caused a Breakpoint (0x80000003) \r\nin module crasher.exe at "))
      << text.substr(0, 200);
  EXPECT_NE(std::string::npos, text.find("Call stack:\r\n" + kSeparator +
                                         "Exception code: 80000003 BREAKPOINT\r\n"));
  EXPECT_EQ(std::string::npos, text.find("caused an access violation"));
  EXPECT_EQ("1", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
}

TEST_F(CrashFilterTest, TerminateIsReportedAsACppException) {
  ASSERT_TRUE(Start("terminate"));
  EXPECT_EQ(0xE06D7363u, Finish());
  const testing_support::DumpException exception = ReadDump();
  EXPECT_EQ(FactNumber("thread"), exception.thread);
  EXPECT_EQ(0xE06D7363u, exception.code);
  const std::string text = Report();
  EXPECT_EQ(0u, text.find("[ThreadId:" + Fact("thread") +
                          "]\r\ncrasher caused a Microsoft C++ Exception (0xe06d7363) \r\n"))
      << text.substr(0, 200);
  EXPECT_EQ("1", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
}

// A report from before is replaced; one that another program holds without
// sharing its deletion keeps its content, and the new report follows it.
TEST_F(CrashFilterTest, OldReportIsReplacedElseTheNewOneFollowsIt) {
  const std::string old_report = "report of an earlier crash";
  for (bool held : {false, true}) {
    ASSERT_TRUE(testing_support::WriteFileBytes(Config("kernelerr.dat"), old_report));
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (held) {
      holder = ::CreateFileA(Config("kernelerr.dat").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    }
    ASSERT_TRUE(Start("handmade-av"));
    EXPECT_EQ(1u, Finish());
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);

    std::string bytes = ReadFileBytes(Config("kernelerr.dat"));
    if (held) {
      ASSERT_EQ(old_report, bytes.substr(0, old_report.size()));
      bytes = bytes.substr(old_report.size());
    }
    EXPECT_EQ(0u, testing_support::GunzipSingleMember(bytes).find(
                      FirstBlock("an Access Violation", EXCEPTION_ACCESS_VIOLATION)))
        << held;
  }
}

// "pop_errorbox" set, but "kernel.dmp" cannot be created: no minidump and
// no notice box; the statistics and the report follow as usual.
TEST_F(CrashFilterTest, NoNoticeWithoutADumpFile) {
  SetIni("p2pnetwork.ini", "Debug", "pop_errorbox", "1");
  ASSERT_TRUE(::CreateDirectoryA(Config("kernel.dmp").c_str(), nullptr));  // no file by that name
  ASSERT_TRUE(Start("handmade-av"));
  bool box_seen = false;
  testing_support::WaitUntil(
      [&] {
        if (HWND box = testing_support::FindTopWindow(child_.id(), L"#32770", nullptr, true)) {
          box_seen = true;
          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        return !child_.IsRunning();
      },
      kChildTimeoutMs);
  EXPECT_FALSE(box_seen);
  EXPECT_EQ(1u, Finish());
  EXPECT_EQ("1", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ(0u, Report().find(FirstBlock("an Access Violation", EXCEPTION_ACCESS_VIOLATION)));
}

// The filter stays installed to the very end of the process: a fault in
// the last end-of-process step, after every static destructor, still finds
// the places of all the crash files.
TEST_F(CrashFilterTest, FaultInTheLastEndOfProcessStepWritesEveryFile) {
  ASSERT_TRUE(Start("exit-fault"));
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), Finish());
  const testing_support::DumpException exception = ReadDump();
  EXPECT_TRUE(exception.found);
  EXPECT_EQ(FactNumber("thread"), exception.thread);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exception.code);
  EXPECT_EQ(0u, Report().find("[ThreadId:" + Fact("thread") +
                              "]\r\ncrasher caused an Access Violation (0xc0000005) \r\n"));
  EXPECT_EQ("1", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ("crasher.exe", Ini("msgtn.ini", "msg", "tn1"));
  EXPECT_EQ("1.2.3.4", Ini("exception.ini", "lumokernel", "version"));
}

// The filter registers nothing for the end of the process: a fault on
// another thread while the main thread runs the end-of-process steps (and
// holds the run time's exit lock, here waiting for that thread) is reported
// in full.
TEST_F(CrashFilterTest, FaultOnAnotherThreadDuringTheEndOfProcessIsReported) {
  ASSERT_TRUE(Start("exit-thread-fault"));
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), Finish());
  EXPECT_EQ(0u, Report().find("[ThreadId:" + Fact("thread") +
                              "]\r\ncrasher caused an Access Violation (0xc0000005) \r\n"));
  EXPECT_EQ("crasher.exe", Ini("msgtn.ini", "msg", "tn1"));
}

// Heap corruption that faults on two threads while the first entry is stuck
// waiting for the heap that the second thread holds locked: at work on the
// minidump, or inside the load of the proxy library, which a crash in the
// first second of a run (before the host loads that library) makes. The
// second entry ends the process with its own exception code once the wait's
// bound has passed; it must not wait for the loader lock of the first.
struct StuckCrash {
  const char* name;
  const char* mode;
  const char* program;
};

// Also names the cases for ctest.
void PrintTo(const StuckCrash& crash, std::ostream* out) { *out << crash.name; }

class CrashLockWaitTest : public CrashFilterTest,
                          public testing::WithParamInterface<StuckCrash> {};

TEST_P(CrashLockWaitTest, EndsAStuckCrash) {
  ASSERT_TRUE(Start(GetParam().mode, ExeDir() + GetParam().program));
  const DWORD exit_code = child_.Wait(kCrashLockWaitMs + 90000);
  ASSERT_NE(ChildProcess::kStillRunning, exit_code) << "the crashed process never ends";
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), exit_code);
  EXPECT_NE("<missing>", Fact("second_thread"));
  EXPECT_EQ("<missing>", Fact("first_result"));  // the first entry never returned
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CrashLockWaitTest,
    testing::Values(StuckCrash{"InTheDump", "heap-lock", "crasher.exe"},
                    StuckCrash{"InTheProxyLibraryLoad", "load-heap-lock", "crasher.exe"},
                    StuckCrash{"InTheProxyLibraryLoadOfXoKernel", "load-heap-lock",
                               "xo_crasher.exe"}));

// While the crash notice box waits for its OK, the wait of a later fault
// does not count: the process stays, and once the box is closed the first
// entry writes everything before the later fault ends the process.
TEST_F(CrashFilterTest, CrashLockWaitPausesWhileTheNoticeIsOpen) {
  SetIni("p2pnetwork.ini", "Debug", "pop_errorbox", "1");
  ASSERT_TRUE(Start("notice-fault"));
  HWND box = WaitForNoticeBox();
  ASSERT_NE(nullptr, box) << "no crash notice box";
  ASSERT_TRUE(testing_support::WaitUntil([&] { return Fact("second_thread") != "<missing>"; },
                                         kChildTimeoutMs));
  EXPECT_EQ(ChildProcess::kStillRunning, child_.Wait(kCrashLockWaitMs + 15000));
  EXPECT_TRUE(::IsWindow(box));
  EXPECT_FALSE(FileExists(Config("kernelerr.dat")));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);

  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), Finish());
  EXPECT_EQ("1", Ini("lmnetwork.ini", "exceptstat", "exceptioncnt"));
  EXPECT_EQ(0u, Report().find(FirstBlock("an Access Violation", EXCEPTION_ACCESS_VIOLATION)));
}

}  // namespace
