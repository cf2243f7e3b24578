// The crash report's tables and small formatters.
#include <windows.h>

#include <string.h>

#include <string>

#include "crashreport/CrashText.h"
#include "gtest/gtest.h"

namespace {

// Each code is checked against both tables, which overlap only in part: 0x80000001 has a name but
// only the fallback description, while 0xE06D7363 has a description but no name.
TEST(CrashText, ExceptionTablesCoverDifferentCodes) {
  struct Case {
    DWORD code;
    const char* description;
    const wchar_t* name;  // null: not in the name table
  } cases[] = {
      {0x80000003, "a Breakpoint", L"BREAKPOINT"},
      {0xC0000005, "an Access Violation", L"ACCESS_VIOLATION"},
      {0xC00000FD, "a Stack Overflow", L"STACK_OVERFLOW"},
      {0xC000008C, "a Array Bounds Exceeded", L"ARRAY_BOUNDS_EXCEEDED"},
      {0x80000001, "an Unknown exception type", L"GUARD_PAGE"},
      {0x80000004, "an Unknown exception type", L"SINGLE_STEP"},
      {0xC0000008, "an Unknown exception type", L"INVALID_HANDLE"},
      {0xE06D7363, "a Microsoft C++ Exception", nullptr},
      {0x40010005, "a Control-C", nullptr},
      {0xC0000142, "a DLL Initialization Failed", nullptr},
      {0x20474343, "an Unknown exception type", nullptr},
      {0, "an Unknown exception type", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.description, DescribeExceptionCode(c.code)) << std::hex << c.code;
    if (c.name)
      EXPECT_STREQ(c.name, ExceptionCodeTableName(c.code)) << std::hex << c.code;
    else
      EXPECT_EQ(nullptr, ExceptionCodeTableName(c.code)) << std::hex << c.code;
  }
}

// Platform 1 at version 4.0 splits by build: below 950 is unknown, 950 is Windows 95, 951 to 1080
// is SP1, and from 1081 it is OSR2. On platform 2 the known names stop at 5.2, so 6.1 and 10.0 are
// unknown. Platform 3 gives CE whatever the version.
TEST(CrashText, WindowsVersionTable) {
  struct Case {
    DWORD platform, major, minor, build;
    const char* name;
  } cases[] = {
      {1, 4, 0, 949, "unknown Windows version"},
      {1, 4, 0, 950, "Windows 95"},
      {1, 4, 0, 951, "Windows 95 SP1"},
      {1, 4, 3, 1080, "Windows 95 SP1"},
      {1, 4, 0, 1081, "Windows 95 OSR2"},
      {1, 4, 0, 0x04000000 | 950, "Windows 95"},  // only the low 16 bits count
      {1, 4, 10, 1997, "unknown Windows version"},
      {1, 4, 10, 1998, "Windows 98"},
      {1, 4, 10, 2182, "Windows 98 SP1"},
      {1, 4, 10, 2183, "Windows 98 SE"},
      {1, 4, 90, 3000, "Windows ME"},
      {1, 4, 50, 3000, "unknown Windows version"},
      {2, 3, 51, 1057, "Windows NT 3.51"},
      {2, 4, 0, 1381, "Windows NT 4"},
      {2, 5, 0, 2195, "Windows 2000"},
      {2, 5, 1, 2600, "Windows XP"},
      {2, 5, 2, 3790, "Windows 2003 Server"},
      {2, 6, 1, 7601, "unknown Windows version"},
      {2, 10, 0, 19045, "unknown Windows version"},
      {3, 7, 0, 0, "Windows CE"},
      {0, 3, 10, 0, "unknown Windows version"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.name, WindowsVersionName(c.platform, c.major, c.minor, c.build))
        << c.platform << " " << c.major << "." << c.minor << "." << c.build;
}

// Sizes round up: 1048577 bytes gives 2. For ~0ull the result is 17592186044416 (2^44), so the
// rounding cannot add 1048575 before dividing, because that sum would wrap past 2^64.
TEST(CrashText, MegabytesRoundUpWithoutOverflow) {
  EXPECT_EQ(0u, BytesToMegabytes(0));
  EXPECT_EQ(1u, BytesToMegabytes(1));
  EXPECT_EQ(1u, BytesToMegabytes(1048576));
  EXPECT_EQ(2u, BytesToMegabytes(1048577));
  EXPECT_EQ(4096u, BytesToMegabytes(4294967295ull));
  EXPECT_EQ(17592186044416ull, BytesToMegabytes(~0ull));
}

// The name is the text after the last backslash, minus its final extension: "a.b.exe" gives "a.b".
// A leading dot stays (".profile"), a path without a backslash is used whole, and null gives
// "Unknown".
TEST(CrashText, ProgramNameForTheFirstBlock) {
  EXPECT_EQ("TesselClient", CrashedProgramName("C:\\Tools\\TesselClient.exe"));
  EXPECT_EQ("a.b", CrashedProgramName("C:\\x\\a.b.exe"));
  EXPECT_EQ(".profile", CrashedProgramName("C:\\x\\.profile"));
  EXPECT_EQ("noext", CrashedProgramName("C:\\x\\noext"));
  EXPECT_EQ("bare", CrashedProgramName("bare.exe"));
  EXPECT_EQ("Unknown", CrashedProgramName(nullptr));
}

// Mode 0 reads. The address is printed as eight lowercase hex digits. The id, number and URL
// always get their brackets, even when empty or negative.
TEST(CrashText, AccessViolationLine) {
  char line[1000];
  FormatAccessViolationLine(line, sizeof(line), 0, 0x10, "client-7", 1700000000,
                            "http://host/a.flv");
  EXPECT_STREQ(
      "Read from location 00000010 caused an access violation "
      "clientid[client-7][1700000000][http://host/a.flv].\r\n",
      line);
  FormatAccessViolationLine(line, sizeof(line), 1, 0xDEADBEEF, "", -5, "");
  EXPECT_STREQ("Write to location deadbeef caused an access violation clientid[][-5][].\r\n",
               line);
  // Mode 8 also reads as a write, like mode 1.
  FormatAccessViolationLine(line, sizeof(line), 8, 0, "c", 0, "u");
  EXPECT_EQ(0, strncmp(line, "Write to", 8));
}

// A 4095-character URL in a 1000-byte buffer gives 999 characters and the terminator. The URL is
// cut so that "].\r\n" still ends the line at offset 995.
TEST(CrashText, LongUrlIsShortenedAndTheLineStillEnds) {
  const std::string url(4095, 'u');
  char line[1000 + 16];
  memset(line, 'X', sizeof(line));
  const size_t length = FormatAccessViolationLine(line, 1000, 0, 0x20, "id", 1, url.c_str());
  EXPECT_EQ(999u, length);
  EXPECT_EQ(999u, strlen(line));
  EXPECT_EQ(std::string("].\r\n"), std::string(line + 995));
  // The 'X' guard bytes past the given size must stay untouched.
  for (size_t i = 1000; i < sizeof(line); ++i) ASSERT_EQ('X', line[i]);
  // Tiny buffers still get a terminated, bounded text.
  char small[3];
  // With three bytes the result is 2, the characters that fit before the terminator.
  EXPECT_EQ(2u, FormatAccessViolationLine(small, sizeof(small), 0, 0, "", 0, url.c_str()));
}

}  // namespace
