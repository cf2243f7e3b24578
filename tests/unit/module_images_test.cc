// Module images: header reading, address-to-section mapping, file-time
// text, the module block of a fixture DLL and the list of loaded modules.
#include <windows.h>

#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "crashreport/ModuleImages.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/SystemLibrary.h"
#include "gtest/gtest.h"
#include "support/test_util.h"

namespace {

using testing_support::ExeDir;
using testing_support::ScopedTempDir;

// A loaded library, freed at the end of the scope.
class ScopedLibrary {
 public:
  explicit ScopedLibrary(const std::string& path) : module_(::LoadLibraryA(path.c_str())) {}
  ~ScopedLibrary() {
    if (module_) ::FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }
  DWORD_PTR base() const { return reinterpret_cast<DWORD_PTR>(module_); }

 private:
  HMODULE module_;
};

const IMAGE_NT_HEADERS* LoadedHeaders(HMODULE module) {
  const BYTE* base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// Fills a local wall-clock time and converts it to UTC, so text printed in local time gives back
// the same fields in any time zone.
FILETIME UtcFromLocal(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME local = {};
  local.wYear = year;
  local.wMonth = month;
  local.wDay = day;
  local.wHour = hour;
  local.wMinute = minute;
  local.wSecond = second;
  FILETIME local_time, utc;
  // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
  // void, and this one returns a FILETIME.
  EXPECT_TRUE(::SystemTimeToFileTime(&local, &local_time));
  EXPECT_TRUE(::LocalFileTimeToFileTime(&local_time, &utc));
  return utc;
}

std::string TimeText(const FILETIME& time) {
  wchar_t text[kFileTimeTextChars];
  // The fill means an empty result can only come from a terminator that FileTimeToText wrote
  // itself, not from zeros already in the buffer.
  wmemset(text, L'#', kFileTimeTextChars);
  FileTimeToText(time, text, kFileTimeTextChars);
  // Narrows each wide char by truncation, which keeps the digits, slashes, colons and spaces the
  // text holds.
  return std::string(text, text + wcslen(text));
}

// Copies a fixture DLL into |dir| and sets its last-write time.
std::string CopyFixture(const ScopedTempDir& dir, const char* fixture, const char* name,
                        const FILETIME& written) {
  const std::string copy = dir.path() + name;
  EXPECT_TRUE(::CopyFileA((ExeDir() + fixture).c_str(), copy.c_str(), FALSE));
  // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs; only the last-write time is set, and
  // the creation and access times passed as null stay as they are.
  HANDLE file = ::CreateFileA(copy.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
  ::CloseHandle(file);
  return copy;
}

std::string Hex(unsigned long long value, int digits, bool upper) {
  char text[32];
  // The width comes from the digits argument, so Hex(0x1000, 8, false) gives "00001000"; upper
  // matches the report's uppercase image base against its lowercase other fields.
  snprintf(text, sizeof(text), upper ? "%0*llX" : "%0*llx", digits, value);
  return text;
}

class ModuleReportTest : public ::testing::Test {
 protected:
  // The report buffer is global, so emptying it here keeps text from earlier tests out of
  // Report().
  void SetUp() override {
    ASSERT_TRUE(g_report_buffer.AllocateFirstBlock());
    g_report_buffer.Empty();
  }
  static std::string Report() { return g_report_buffer.text(); }
};

TEST(FileTimeToText, LocalTimeWithEvenSecondsAndNoLeadingZerosInTheDate) {
  // Seconds read back rounded down to even, 07 giving 06, while the date keeps no leading zeros
  // and the time keeps two digits per field.
  EXPECT_EQ("2/3/2014 09:05:06", TimeText(UtcFromLocal(2014, 2, 3, 9, 5, 7)));
  EXPECT_EQ("12/31/2099 23:59:58", TimeText(UtcFromLocal(2099, 12, 31, 23, 59, 59)));
  EXPECT_EQ("1/1/1980 00:00:00", TimeText(UtcFromLocal(1980, 1, 1, 0, 0, 0)));
  // Times before 1980 give empty text, even one hour before.
  EXPECT_EQ("", TimeText(UtcFromLocal(1979, 12, 31, 23, 0, 0)));
  // Day 2 rather than day 1 keeps the local-to-UTC conversion from falling before the FILETIME
  // epoch in time zones east of UTC.
  EXPECT_EQ("", TimeText(UtcFromLocal(1601, 1, 2, 0, 0, 0)));
}

TEST(ReadImageHeaders, ReadsThisBuildsHeadersAndRejectsOtherFiles) {
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS nt;
  const std::wstring dll = testing_support::ExeDirW() + L"fixture_module_block.dll";
  ASSERT_TRUE(ReadImageHeaders(dll.c_str(), &dos, &nt));
  EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR_MAGIC, nt.OptionalHeader.Magic);  // PE32+ here
  EXPECT_GT(nt.FileHeader.NumberOfSections, 0);

  ScopedTempDir dir;
  // The headers just read, laid end to end; the first 40 bytes end inside the 64-byte DOS header.
  const std::string file = std::string(reinterpret_cast<const char*>(&dos), sizeof(dos)) +
                           std::string(reinterpret_cast<const char*>(&nt), sizeof(nt));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text.dll", "just some text, no image at all, long enough to fill a DOS header....."},
      {"short.dll", file.substr(0, 40)},
      {"cut.dll", std::string(reinterpret_cast<const char*>(&dos), sizeof(dos)) +
                      std::string(dos.e_lfanew - sizeof(dos), '\0') + "PE\0\0" +
                      std::string(100, '\0')},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testing_support::WriteFileBytes(dir.path() + c.name, c.bytes));
    // Widens the narrow temp path char by char, which holds only for an ASCII path.
    const std::wstring path(dir.path().begin(), dir.path().end());
    // Plain text, a cut DOS header, and a signature followed by only 100 bytes where the file
    // header (20) and optional header (224 or 240) need more, must all be rejected.
    EXPECT_FALSE(ReadImageHeaders((path + std::wstring(c.name, c.name + strlen(c.name))).c_str(), &dos, &nt))
        << c.name;
  }
  EXPECT_FALSE(ReadImageHeaders(L"C:\\no\\such\\file.dll", &dos, &nt));
}

// A path that fills the buffer but its terminator is read whole; a longer
// one is cut and terminated (the system leaves it unterminated on XP and
// under Wine).
template <class Char>
void ExpectModulePathReads(HMODULE module, const std::basic_string<Char>& path) {
  const DWORD length = static_cast<DWORD>(path.size());
  std::vector<Char> buffer(length + 8, Char('X'));
  // A buffer of length + 1 chars holds the path and its terminator; for a 20-char path the call
  // gets 21 and returns 20.
  EXPECT_EQ(length, ReadModuleFileName(module, buffer.data(), length + 1));
  EXPECT_EQ(path, std::basic_string<Char>(buffer.data()));
  std::fill(buffer.begin(), buffer.end(), Char('X'));
  // A buffer of exactly length chars gives length - 1 chars plus a terminator in its last slot.
  EXPECT_EQ(length - 1, ReadModuleFileName(module, buffer.data(), length));
  EXPECT_EQ(path.substr(0, length - 1), std::basic_string<Char>(buffer.data()));
  // The untouched 'X' shows nothing was written past the size passed in.
  EXPECT_EQ(Char('X'), buffer[length]);
}

TEST(ReadModuleFileName, FullSizeWholeLongerPathCutAndTerminated) {
  ScopedLibrary library(ExeDir() + "fixture_no_version.dll");
  ASSERT_TRUE(library.get());
  ExpectModulePathReads(library.get(), ExeDir() + "fixture_no_version.dll");
  ExpectModulePathReads(library.get(), testing_support::ExeDirW() + L"fixture_no_version.dll");
}

TEST(AddressToSection, SectionsHoldBothEndsAndOtherAddressesGiveFalse) {
  ScopedLibrary library(ExeDir() + "fixture_module_block.dll");
  ASSERT_TRUE(library.get());
  wchar_t expected_path[MAX_PATH] = {};
  ::GetModuleFileNameW(library.get(), expected_path, MAX_PATH);
  const IMAGE_NT_HEADERS* nt = LoadedHeaders(library.get());
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);

  bool saw_raw_larger = false;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    const IMAGE_SECTION_HEADER& s = sections[i];
    // A section's extent is its larger size, so raw 0x400 against virtual 0x2F0 counts as 0x400.
    const DWORD size = std::max(s.SizeOfRawData, s.Misc.VirtualSize);
    saw_raw_larger |= s.SizeOfRawData > s.Misc.VirtualSize;
    const struct {
      DWORD rva;
      DWORD offset;
    } points[] = {{s.VirtualAddress, 0}, {s.VirtualAddress + size / 2, size / 2},
                  {s.VirtualAddress + size, size}};
    for (const auto& p : points) {
      wchar_t path[kModulePathChars] = {};
      DWORD section = 0, offset = 0;
      const bool found = AddressToSection(library.base() + p.rva, path, &section, &offset);
      // The end of one section may be the start of the next: the first wins.
      if (i > 0 && p.offset == 0 && sections[i - 1].VirtualAddress +
          std::max(sections[i - 1].SizeOfRawData, sections[i - 1].Misc.VirtualSize) == p.rva) {
        continue;
      }
      ASSERT_TRUE(found) << i << " " << p.rva;
      // Section numbers in the result start at 1.
      EXPECT_EQ(i + 1u, section);
      EXPECT_EQ(p.offset, offset);
      EXPECT_STREQ(expected_path, path);
    }
  }
  EXPECT_TRUE(saw_raw_larger);  // some section was measured by its raw size

  // In the headers, below the first section: false, with the path.
  wchar_t path[kModulePathChars] = {};
  DWORD section = 0, offset = 0;
  // Offset 0x10 lies in the DOS header: no section, but the module's path is still filled in and
  // section and offset read 0.
  EXPECT_FALSE(AddressToSection(library.base() + 0x10, path, &section, &offset));
  EXPECT_STREQ(expected_path, path);
  EXPECT_EQ(0u, section);
  EXPECT_EQ(0u, offset);

  // Unallocated memory and an allocation that is no module: empty path.
  void* freed = ::VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_TRUE(freed);
  ::VirtualFree(freed, 0, MEM_RELEASE);
  void* data = ::VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  for (void* address : {freed, data}) {
    wchar_t none[kModulePathChars] = {};
    EXPECT_FALSE(AddressToSection(reinterpret_cast<DWORD_PTR>(address) + 16, none, &section, &offset));
    EXPECT_STREQ(L"", none);
  }
  ::VirtualFree(data, 0, MEM_RELEASE);
}

TEST_F(ModuleReportTest, ModuleBlockOfAFixtureDll) {
  ScopedTempDir dir;
  // Copying under a new name with a known write time makes both the path and the file time in the
  // block predictable.
  const std::string path = CopyFixture(dir, "fixture_module_block.dll", "block_module.dll",
                                       UtcFromLocal(2014, 2, 3, 9, 5, 7));
  {
    ScopedLibrary library(path);
    ASSERT_TRUE(library.get());
    char loaded_path[MAX_PATH] = {};
    ::GetModuleFileNameA(library.get(), loaded_path, MAX_PATH);
    const IMAGE_NT_HEADERS* nt = LoadedHeaders(library.get());
    // The file size is taken from the bytes on disk, not from the loaded image.
    const std::string size = std::to_string(testing_support::ReadFileBytes(path).size());

    // The 7 passed in is the number printed in the block's first line.
    ASSERT_TRUE(ReportModuleBlock(library.base(), 7));
    // The image base with all the digits of a pointer: 8 in the 32-bit
    // programs, 16 in the 64-bit build.
    const std::string expected =
        std::string("Module 7\r\n") + loaded_path + "\r\n" +
        "Image Base: 0x" + Hex(library.base(), static_cast<int>(2 * sizeof(void*)), true) +
        "  Image Size: 0x" + Hex(nt->OptionalHeader.SizeOfImage, 8, false) + "\r\n" +
        "Checksum:   0x" + Hex(nt->OptionalHeader.CheckSum, 8, false) +
        "  Time Stamp: 0x" + Hex(nt->FileHeader.TimeDateStamp, 8, false) + "\r\n" +
        "File Size:  " + size + std::string(10 - size.size(), ' ') +
        "  File Time:  2/3/2014 09:05:06\r\n"
        "Version Information:\r\n"
        "   Company:    Korvane Crash Fixture Co\r\n"
        "   Product:    Crash Report Fixture\r\n"
        "   FileDesc:   Module block fixture\r\n"
        "   FileVer:    3.1.4.159\r\n"
        "   ProdVer:    2.7.1.8\r\n"
        "\r\n";
    EXPECT_EQ(expected, Report());
  }
}

TEST_F(ModuleReportTest, ModuleWithoutVersionAndWithAFileTimeBefore1980) {
  ScopedTempDir dir;
  const std::string path =
      CopyFixture(dir, "fixture_no_version.dll", "old_module.dll", UtcFromLocal(1975, 6, 1, 12, 0, 0));
  {
    ScopedLibrary library(path);
    ASSERT_TRUE(library.get());
    ASSERT_TRUE(ReportModuleBlock(library.base(), 1));
    const std::string report = Report();
    EXPECT_NE(std::string::npos, report.find("  File Time:  \r\nVersion Information:\r\n"))
        << report;
    // With no version resource the text fields are empty and both versions read 0.0.0.0.
    EXPECT_NE(std::string::npos,
              report.find("   Company:    \r\n   Product:    \r\n   FileDesc:   \r\n"
                          "   FileVer:    0.0.0.0\r\n   ProdVer:    0.0.0.0\r\n\r\n"));
  }
}

TEST_F(ModuleReportTest, NoBlockWhereNoModuleLies) {
  void* data = ::VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  // A private allocation and a low address with no module both give false.
  EXPECT_FALSE(ReportModuleBlock(reinterpret_cast<DWORD_PTR>(data), 1));
  ::VirtualFree(data, 0, MEM_RELEASE);
  EXPECT_FALSE(ReportModuleBlock(0x10000, 1));
  // Neither failed call left any text behind.
  EXPECT_EQ("", Report());
}

TEST_F(ModuleReportTest, LoadedModulesAreNumberedWithoutGapsInAddressOrder) {
  ScopedLibrary library(ExeDir() + "fixture_module_block.dll");
  ASSERT_TRUE(library.get());
  // Allocations that are no modules, somewhere between them.
  void* data = ::VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_TRUE(data && view);

  ASSERT_TRUE(ReportLoadedModules());
  const std::string report = Report();
  ::UnmapViewOfFile(view);
  ::CloseHandle(mapping);
  ::VirtualFree(data, 0, MEM_RELEASE);

  // Captures each block's number, its path and its image base written with the pointer's full
  // count of uppercase hex digits.
  const std::regex block("Module (\\d+)\r\n([^\r]*)\r\nImage Base: 0x([0-9A-F]{" +
                          std::to_string(2 * sizeof(void*)) + "}) ");
  std::vector<std::string> paths;
  unsigned long long last_base = 0;
  int expected_number = 1;
  for (std::sregex_iterator it(report.begin(), report.end(), block), end; it != end; ++it) {
    // Numbers run from 1 without gaps, and bases rise strictly.
    EXPECT_EQ(expected_number++, std::stoi((*it)[1])) << report;
    const unsigned long long base = std::stoull((*it)[3], nullptr, 16);
    EXPECT_GT(base, last_base);
    last_base = base;
    paths.push_back((*it)[2]);
  }
  // Every block is whole: one version part each, and nothing else between.
  size_t version_parts = 0;
  // Stepping one past each match lets the next search find only later occurrences.
  for (size_t at = 0; (at = report.find("Version Information:\r\n", at)) != std::string::npos; ++at) {
    ++version_parts;
  }
  // One version part per block: no block was cut short or doubled.
  EXPECT_EQ(paths.size(), version_parts);

  // The same modules the system lists for the process, the executable too.
  HMODULE modules[1024];
  DWORD bytes = 0;
  ASSERT_TRUE(::EnumProcessModules(::GetCurrentProcess(), modules, sizeof(modules), &bytes));
  std::set<std::string> listed;
  // The byte count returned, divided by the handle size, gives the number of modules listed.
  for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(modules[i], path, MAX_PATH);
    listed.insert(path);
  }
  EXPECT_EQ(listed, std::set<std::string>(paths.begin(), paths.end()));
  // With the sets equal, equal sizes also mean no path appears twice in the report.
  EXPECT_EQ(listed.size(), paths.size());
  char exe[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // The executable itself is among the listed modules.
  EXPECT_EQ(1u, listed.count(exe));
}

}  // namespace
