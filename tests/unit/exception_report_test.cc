// The report's system, exception, stack and register blocks that need no
// configuration directory: exception names, the wide-text append, the two
// stack walks, the symbol library's binding, the system block, and the LAN
// proxy reset.
#include <windows.h>

#include <dbghelp.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <regex>
#include <string>

#include "crashreport/ContextRegisters.h"
#include "crashreport/ExceptionReport.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/UnhandledException.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/test_util.h"

// Out of the unnamed namespace, so that its symbol is its plain name.
extern "C" __attribute__((noinline)) void SymbolWalkProbe(std::string* text) {
  CONTEXT context;
  ::RtlCaptureContext(&context);
  g_report_buffer.Empty();
  WalkStackWithSymbols(&context);
  *text = g_report_buffer.text();
}

// |depth| frames of its own above the walk: the calls stay calls (no tail
// calls, no inlining).
extern "C" __attribute__((noipa)) void DeepSymbolWalkProbe(int depth, std::string* text) {
  if (depth > 0) {
    DeepSymbolWalkProbe(depth - 1, text);
    __asm__ volatile("" ::: "memory");
    return;
  }
  SymbolWalkProbe(text);
}

namespace {

using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::ScopedTempDir;
using testing_support::Widen;

std::string Hex(DWORD_PTR value) {
  char text[32];
  snprintf(text, sizeof(text), "%08" PRIXPTR, static_cast<uintptr_t>(value));
  return text;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_report_buffer.AllocateFirstBlock());
    g_report_buffer.Empty();
  }
  static std::string Text() { return g_report_buffer.text(); }
};

// Runs the crash fixture from |dir| (its copy there, under |exe_name|) and
// reads back its "key=value" facts; the last key wins.
std::map<std::string, std::string> RunCrasherCopy(const std::string& dir, const std::string& exe_name,
                                                  const std::string& mode, std::string* raw = nullptr) {
  std::map<std::string, std::string> facts;
  const std::string exe = dir + exe_name;
  EXPECT_TRUE(::CopyFileA((ExeDir() + "crasher.exe").c_str(), exe.c_str(), FALSE));
  const std::string facts_path = dir + "facts.txt";
  ChildProcess child;
  EXPECT_TRUE(child.Start(Widen(exe), Widen(mode + " \"" + facts_path + "\"")));
  EXPECT_EQ(0u, child.Wait(60000));
  const std::string text = testing_support::ReadFileBytes(facts_path);
  if (raw) *raw = text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return facts;
}

TEST_F(ReportTest, ExceptionNamesComeFromTheTableElseFromTheSystem) {
  EXPECT_STREQ(L"BREAKPOINT", ExceptionCodeName(0x80000003));
  EXPECT_STREQ(L"GUARD_PAGE", ExceptionCodeName(0x80000001));
  EXPECT_STREQ(L"ACCESS_VIOLATION", ExceptionCodeName(0xC0000005));
  EXPECT_STREQ(L"STACK_OVERFLOW", ExceptionCodeName(0xC00000FD));
  // Outside the table the name is NTDLL.DLL's message text. Wine's NTDLL.DLL
  // has no message table, so the name stays empty: also for codes only the
  // description table knows, and for 0x6BA and 5, which the system's general
  // message table does have texts for.
  for (DWORD code : {0xE06D7363u, 0x20474343u, 0xC0000017u, 0x40010005u, 0x000006BAu, 5u}) {
    const wchar_t* name = ExceptionCodeName(code);
    ASSERT_NE(nullptr, name) << std::hex << code;
    EXPECT_STREQ(L"", name) << std::hex << code;
  }
}

TEST_F(ReportTest, WideTextReachesTheReportInTheAnsiCodePageWithItsPercentSigns) {
  AppendWideReportText(L"Exception code: %08X %s\r\n", 0xC0000005u, L"100% caf\x00E9");
  char expected_tail[16];
  const wchar_t e_acute[] = L"\x00E9";
  ASSERT_EQ(1, ::WideCharToMultiByte(CP_ACP, 0, e_acute, 1, expected_tail, sizeof(expected_tail),
                                     nullptr, nullptr));
  EXPECT_EQ(std::string("Exception code: C0000005 100% caf") + expected_tail[0] + "\r\n", Text());

  // The formatter's 1024 characters bound a longer text.
  g_report_buffer.Empty();
  const std::wstring long_text(3000, L'w');
  AppendWideReportText(L"%s!", long_text.c_str());
  EXPECT_GT(Text().size(), 1000u);
  EXPECT_LE(Text().size(), 1024u);
  EXPECT_EQ(std::string(Text().size(), 'w'), Text());
}

// A chain of frames in memory of our own: each frame is the next frame's
// address followed by a return address.
class FramePointerTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    SYSTEM_INFO system;
    ::GetSystemInfo(&system);
    page_ = system.dwPageSize;
    // Three pages: read-write, read-only, no access.
    pages_ = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, pages_);
    DWORD old = 0;
    ASSERT_TRUE(::VirtualProtect(pages_ + page_, page_, PAGE_READONLY, &old));
    ASSERT_TRUE(::VirtualProtect(pages_ + 2 * page_, page_, PAGE_NOACCESS, &old));
  }
  void TearDown() override { ::VirtualFree(pages_, 0, MEM_RELEASE); }

  DWORD_PTR* Word(size_t index) { return reinterpret_cast<DWORD_PTR*>(pages_) + index; }
  DWORD_PTR At(size_t index) { return reinterpret_cast<DWORD_PTR>(Word(index)); }
  DWORD_PTR ReadOnlyPage() { return reinterpret_cast<DWORD_PTR>(pages_ + page_); }
  DWORD_PTR NoAccessPage() { return reinterpret_cast<DWORD_PTR>(pages_ + 2 * page_); }

  // Frames at words 0, 4 and 8 with the return addresses 0x2000 and
  // 0x3000; the third frame leads to |last_next|.
  void BuildChain(DWORD_PTR last_next) {
    *Word(0) = At(4);
    *Word(1) = 0x2000;
    *Word(4) = At(8);
    *Word(5) = 0x3000;
    *Word(8) = last_next;
    *Word(9) = 0x4000;
  }
  std::string Walk(DWORD_PTR pc, DWORD_PTR frame) {
    CONTEXT context;
    memset(&context, 0, sizeof(context));
    SetContextProgramCounter(&context, pc);
#if defined(_WIN64)
    context.Rbp = frame;
#else
    context.Ebp = frame;
#endif
    g_report_buffer.Empty();
    WalkFramePointers(&context);
    return Text();
  }
  // A row for a program counter in no module.
  static std::string Row(DWORD_PTR pc, DWORD_PTR frame) {
    return Hex(pc) + "  " + Hex(frame) + "  0000:00000000 \r\n";
  }

  size_t page_ = 0;
  unsigned char* pages_ = nullptr;
};

const char kFrameHeader[] = "**Address   Frame     Logical addr  Module:\r\n";

TEST_F(FramePointerTest, WalkEndsAtTheFirstFrameThatBreaksTheChain) {
  const struct {
    const char* what;
    DWORD_PTR next;
  } cases[] = {
      {"misaligned", At(12) + 1},
      {"lower", At(0)},
      {"equal", At(8)},
      {"not writable", ReadOnlyPage()},
      {"unreadable", NoAccessPage()},
  };
  for (const auto& c : cases) {
    BuildChain(c.next);
    EXPECT_EQ(std::string(kFrameHeader) + Row(0x1000, At(0)) + Row(0x2000, At(4)) +
                  Row(0x3000, At(8)),
              Walk(0x1000, At(0)))
        << c.what;
  }
}

TEST_F(FramePointerTest, UnreadableFirstFrameGivesExactlyOneRow) {
  for (DWORD_PTR frame : {NoAccessPage(), static_cast<DWORD_PTR>(0x10), static_cast<DWORD_PTR>(0)}) {
    EXPECT_EQ(std::string(kFrameHeader) + Row(0x1000, frame), Walk(0x1000, frame)) << frame;
  }
}

TEST_F(FramePointerTest, RowsNameTheModuleSectionAndOffset) {
  BuildChain(At(0));
  const DWORD_PTR pc = reinterpret_cast<DWORD_PTR>(&WalkFramePointers);
  const std::string text = Walk(pc, At(0));
  char exe[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const std::string first_row = text.substr(strlen(kFrameHeader), text.find("\r\n", strlen(kFrameHeader)) + 2 - strlen(kFrameHeader));
  EXPECT_TRUE(std::regex_match(first_row, std::regex(Hex(pc) + "  " + Hex(At(0)) +
                                                     "  0001:[0-9A-F]{8} .*\r\n")))
      << first_row;
  EXPECT_NE(std::string::npos, first_row.find(exe)) << first_row;
}

TEST_F(ReportTest, SymbolWalkNamesTheFunctionsOfTheProgram) {
  ASSERT_TRUE(BindSymbolHelpers());
  std::string text;
  SymbolWalkProbe(&text);
  CleanupSymbolHelpers();
  EXPECT_EQ(0u, text.find("**Address   Frame:\r\n")) << text;
  // A row: program counter, frame (8 digits in the 32-bit programs, as many
  // as they need in the 64-bit build), then the symbol and the displacement.
  // In the 32-bit programs RtlCaptureContext takes the frame of its
  // caller's caller (it follows EBP): the walk starts in the test's body.
  const std::string address = sizeof(void*) == 4 ? "[0-9A-F]{8}" : "[0-9A-F]{8,}";
  const std::string probe = sizeof(void*) == 4
                                ? "[^\r\n]*ReportTest_SymbolWalkNamesTheFunctionsOfTheProgram_Test::TestBody"
                                : "SymbolWalkProbe";
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\r\n" + address + "  " + address + "  " + probe + "\\+[0-9A-F]+\r\n")))
      << text;
}

// Rows of the symbol walk: program counter, frame, then the rest.
int CountWalkRows(const std::string& text) {
  const std::regex row("\r\n[0-9A-F]{8,}  [0-9A-F]{8,}  ");
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), row), std::sregex_iterator()));
}

TEST_F(ReportTest, SymbolWalkEndsAtItsFrameLimit) {
  ASSERT_TRUE(BindSymbolHelpers());
  std::string text;
  DeepSymbolWalkProbe(kMaxSymbolWalkFrames + 200, &text);
  CleanupSymbolHelpers();
  EXPECT_EQ(kMaxSymbolWalkFrames, CountWalkRows(text));
  EXPECT_NE(std::string::npos, text.find("DeepSymbolWalkProbe+")) << text.substr(0, 600);
}

// Counts the report's requests for a bigger block and refuses them all.
int g_refused_growths = 0;
char* RefuseGrowth(size_t) {
  ++g_refused_growths;
  return nullptr;
}
void ReleaseNothing(char*) {}
const ReportBlockAllocator kNoGrowth = {&RefuseGrowth, &ReleaseNothing};

// A full report that cannot grow refuses the first row; the walk ends there
// instead of walking the whole stack into a report that takes nothing.
TEST_F(ReportTest, SymbolWalkEndsWhenTheReportRefusesARow) {
  ASSERT_TRUE(BindSymbolHelpers());
  std::string text;
  SymbolWalkProbe(&text);  // the walk has rows to write
  ASSERT_GT(CountWalkRows(text), 3);

  const std::string filler(static_cast<size_t>(g_report_buffer.capacity()) - 10, 'x');
  g_report_buffer.Empty();
  ASSERT_TRUE(g_report_buffer.AppendFormat("%s", filler.c_str()));
  g_report_buffer.set_block_allocator(&kNoGrowth);
  g_refused_growths = 0;
  CONTEXT context;
  ::RtlCaptureContext(&context);
  WalkStackWithSymbols(&context);
  g_report_buffer.set_block_allocator(nullptr);
  CleanupSymbolHelpers();
  EXPECT_EQ(filler.size(), g_report_buffer.length());
  // Each refused append asks at most twice; a walk that went on would have
  // asked for every row.
  EXPECT_LE(g_refused_growths, 2);
}

// The symbols that the minidump's library initialised before the dump serve
// the walk, which loads them as it needs them; after the walk's clean-up
// the next binding initialises them anew.
TEST_F(ReportTest, SymbolsInitialisedBeforeTheDumpServeTheWalkUntilItsCleanUp) {
  ::SymSetOptions(::SymGetOptions() | SYMOPT_LOAD_LINES);
  const DWORD options = ::SymGetOptions();
  ASSERT_TRUE(InitializeSymbolsBeforeDump());
  EXPECT_EQ(options | SYMOPT_DEFERRED_LOADS, ::SymGetOptions());
  // The walk's first named frame: the probe, or in the 32-bit programs,
  // where RtlCaptureContext takes its caller's caller, this test's body.
  const std::string first = sizeof(void*) == 4
      ? "ReportTest_SymbolsInitialisedBeforeTheDumpServeTheWalkUntilItsCleanUp_Test::TestBody"
      : "SymbolWalkProbe";
  for (const char* pass : {"after the dump's initialisation", "after a clean-up"}) {
    ASSERT_TRUE(BindSymbolHelpers()) << pass;
    std::string text;
    SymbolWalkProbe(&text);
    CleanupSymbolHelpers();
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\n[0-9A-F]{8,}  [0-9A-F]{8,}  " + first + "\\+")))
        << pass << "\n" << text;
  }
}

// The walk goes along the frame pointers unless the symbol library loads,
// binds all six entry points and initialises: symbols that the minidump's
// library initialised do not stand in for any of that.
TEST(SymbolLibrary, BindingNeedsTheLibraryEveryEntryPointAndItsInitialisation) {
  ASSERT_TRUE(InitializeSymbolsBeforeDump());
  const struct {
    const char* what;
    const char* library;
  } cases[] = {
      {"no library", nullptr},
      {"no symbol functions", "fixture_no_version.dll"},
      {"no SymGetSymFromAddr64", "fixture_symbols_partial.dll"},
      {"SymInitialize fails", "fixture_symbols_failing.dll"},
  };
  for (const auto& c : cases) {
    HMODULE library = c.library ? ::LoadLibraryA((ExeDir() + c.library).c_str()) : nullptr;
    ASSERT_TRUE(library || !c.library) << c.library;
    EXPECT_FALSE(BindSymbolHelpersFrom(library)) << c.what;
  }
  EXPECT_TRUE(BindSymbolHelpers());
  CleanupSymbolHelpers();
}

TEST(SymbolLibrary, TheSystemsImagehlpIsLoadedNotOneBesideTheProgram) {
  ScopedTempDir dir;
  // A library of that name beside the program: a real DLL without the
  // symbol functions.
  ASSERT_TRUE(::CopyFileA((ExeDir() + "fixture_no_version.dll").c_str(),
                          (dir.path() + "IMAGEHLP.DLL").c_str(), FALSE));
  char system_dir[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetSystemDirectoryA(system_dir, MAX_PATH));

  // The threat is real here: the bare name finds the planted file.
  auto bare = RunCrasherCopy(dir.path(), "crasher.exe", "bare-load");
  EXPECT_EQ(0, _stricmp((dir.path() + "IMAGEHLP.DLL").c_str(), bare["imagehlp"].c_str()))
      << bare["imagehlp"];

  ::DeleteFileA((dir.path() + "facts.txt").c_str());
  auto bound = RunCrasherCopy(dir.path(), "crasher.exe", "bind-symbols");
  EXPECT_EQ("1", bound["bound"]);
  EXPECT_EQ(0, _stricmp((std::string(system_dir) + "\\IMAGEHLP.DLL").c_str(),
                        bound["imagehlp"].c_str()))
      << bound["imagehlp"];
}

TEST_F(ReportTest, SystemBlockLines) {
  ReportSystemBlock();
  char exe[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string escaped;
  for (char c : std::string(exe)) {
    if (strchr("\\.^$|()[]{}*+?", c)) escaped += '\\';
    escaped += c;
  }
  const std::regex block(
      "Error occurred at \\d{1,2}/\\d{1,2}/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\r\n" + escaped +
      ", run by [^\r\n]+\\.\r\n"
      "Operating system:  [^\r\n]+ \\(\\d+\\.\\d+\\.\\d+\\)\\.\r\n"
      "\\d+ processor\\(s\\), type \\d+\\.\r\n"
      "\\d+% memory in use\\.\r\n"
      "\\d+ MBytes physical memory\\.\r\n"
      "\\d+ MBytes physical memory free\\.\r\n"
      "\\d+ MBytes paging file\\.\r\n"
      "\\d+ MBytes paging file free\\.\r\n"
      "\\d+ MBytes user address space\\.\r\n"
      "\\d+ MBytes user address space free\\.\r\n");
  EXPECT_TRUE(std::regex_match(Text(), block)) << Text();
}

// The operating system's line under the versions the system reports to a
// program: Windows 7 (the prefix's default) and Windows XP.
TEST(SystemBlock, OperatingSystemLineFollowsTheReportedVersion) {
  const char kAppDefaults[] = "Software\\Wine\\AppDefaults\\crasher_xp.exe";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_CURRENT_USER, kAppDefaults, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
  const char kWinXp[] = "winxp";
  ::RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kWinXp), sizeof(kWinXp));
  ::RegCloseKey(key);

  ScopedTempDir dir;
  std::string text;
  RunCrasherCopy(dir.path(), "crasher_xp.exe", "system-block", &text);
  ::RegDeleteKeyA(HKEY_CURRENT_USER, kAppDefaults);
  EXPECT_NE(std::string::npos, text.find("\r\nOperating system:  Windows XP (5.1.2600).\r\n")) << text;

  ScopedTempDir dir7;
  RunCrasherCopy(dir7.path(), "crasher_7.exe", "system-block", &text);
  EXPECT_NE(std::string::npos,
            text.find("\r\nOperating system:  unknown Windows version (6.1.7601).\r\n"))
      << text;
}

TEST(SystemProxy, ResetLeavesADirectConnection) {
  const char kSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0,
                                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr));
  DWORD enabled = 1;
  ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&enabled), sizeof(enabled)));
  EXPECT_TRUE(ResetSystemProxy());
  DWORD size = sizeof(enabled);
  DWORD type = 0;
  EXPECT_EQ(ERROR_SUCCESS, ::RegQueryValueExA(key, "ProxyEnable", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&enabled), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(0u, enabled);
  ::RegCloseKey(key);
}

}  // namespace
