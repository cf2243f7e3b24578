// Reading version resources of fixture DLLs.
#include <windows.h>

#include <string.h>

#include <string>

#include "baseclass/TextConvert.h"
#include "baseclass/VersionResource.h"
#include "gtest/gtest.h"
#include "support/test_util.h"

namespace {

using testing_support::ExeDir;

std::string Words(const VersionWords& w) {
  return std::to_string(w.major) + "." + std::to_string(w.minor) + "." +
         std::to_string(w.build) + "." + std::to_string(w.revision);
}

TEST(VersionResource, ReadsWordsAndStringsOfTheFirstTranslation) {
  CVersionResource version((ExeDir() + "fixture_version_full.dll").c_str());
  EXPECT_EQ("11.0.0.105", Words(version.file_version()));
  EXPECT_EQ("11.0.2.7", Words(version.product_version()));
  EXPECT_EQ(2u, version.file_flags());  // as stored, not masked
  EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), version.file_os());
  EXPECT_EQ(static_cast<DWORD>(VFT_DLL), version.file_type());
  EXPECT_EQ(0u, version.file_subtype());
  // The first translation is 0804/04b0; the second one's strings stay unread.
  EXPECT_STREQ("Korvane Test Co", version.company_name());
  EXPECT_STREQ("Fixture Product", version.product_name());
  // FileDescription is absent from the first translation and reads as the empty string.
  EXPECT_STREQ("", version.file_description());
  // The Get* copies take a buffer of kGetterBufferSize characters and return true once it is
  // filled.
  char buffer[CVersionResource::kGetterBufferSize];
  ASSERT_TRUE(version.GetProductName(buffer));
  EXPECT_STREQ("Fixture Product", buffer);
}

TEST(VersionResource, UnreadableFilesReadAsZero) {
  const std::string missing = ExeDir() + "no-such-file.dll";
  const std::string plain = ExeDir() + "fixture_no_version.dll";
  // Null, empty, missing and resource-less paths all give zero words and empty strings;
  // construction itself does not fail.
  const char* paths[] = {nullptr, "", missing.c_str(), plain.c_str()};
  for (const char* path : paths) {
    CVersionResource version(path);
    EXPECT_EQ("0.0.0.0", Words(version.file_version())) << (path ? path : "null");
    EXPECT_EQ("0.0.0.0", Words(version.product_version()));
    EXPECT_STREQ("", version.company_name());
    EXPECT_STREQ("", version.product_name());
    EXPECT_STREQ("", version.file_description());
  }
}

// A fixed block shorter than the fixed file information is no version: the
// words behind it are never read from past its end.
TEST(VersionResource, ShortFixedBlockReadsAsNoVersion) {
  CVersionResource version((ExeDir() + "fixture_version_short.dll").c_str());
  EXPECT_EQ("0.0.0.0", Words(version.file_version()));
  EXPECT_EQ("0.0.0.0", Words(version.product_version()));
  VS_FIXEDFILEINFO fixed;
  // ReadFixedInfo returns false here, the same answer it gives for a file without version data.
  EXPECT_FALSE(version.ReadFixedInfo(&fixed));
}

TEST(VersionResource, LongValuesAreCutNeverOverrun) {
  CVersionResource version((ExeDir() + "fixture_version_long.dll").c_str());
  EXPECT_EQ("1.2.3.4", Words(version.file_version()));
  // The object keeps at most 519 characters of a string.
  EXPECT_EQ(519u, strlen(version.company_name()));  // 600 in the file

  char buffer[256];
  memset(buffer, 'X', sizeof(buffer));
  ASSERT_TRUE(version.GetCompanyName(buffer));
  // The copy is 197 characters, and bytes 197 and 198 are both zero. Everything from index 199
  // onward stays untouched, which the loop checks byte by byte.
  EXPECT_EQ(197u, strlen(buffer));
  EXPECT_EQ('\0', buffer[198]);
  for (size_t i = 199; i < sizeof(buffer); ++i) ASSERT_EQ('X', buffer[i]) << i;
  // A null buffer makes each of the three getters return false.
  EXPECT_FALSE(version.GetCompanyName(nullptr));
  EXPECT_FALSE(version.GetProductName(nullptr));
  EXPECT_FALSE(version.GetFileDescription(nullptr));
}

TEST(VersionResource, LongPathIsCutAndReadsAsZero) {
  const std::string path(700, 'a');
  CVersionResource version(path.c_str());
  // A 700-character path is stored cut to 518 characters. The cut path names no readable file, so
  // the words read as zero.
  EXPECT_EQ(518u, strlen(version.path()));
  EXPECT_EQ("0.0.0.0", Words(version.file_version()));
}

TEST(VersionResource, ReleaseKeepsTheCopiedValues) {
  CVersionResource version((ExeDir() + "fixture_version_full.dll").c_str());
  VS_FIXEDFILEINFO fixed;
  EXPECT_TRUE(version.ReadFixedInfo(&fixed));
  // Release drops the loaded resource. After it, ReadFixedInfo and ReadString return false, but
  // the values copied at construction stay readable.
  version.Release();
  version.Release();  // again: nothing
  EXPECT_FALSE(version.ReadFixedInfo(&fixed));
  char text[CVersionResource::kTextSize];
  EXPECT_FALSE(version.ReadString("CompanyName", text));
  EXPECT_EQ("11.0.0.105", Words(version.file_version()));
  EXPECT_STREQ("Korvane Test Co", version.company_name());
}

TEST(VersionResource, AWidePathReadsFilesTheAnsiCodePageCannotName) {
  // 频道 has no form in code page 1252 (this suite's); in 936 both read.
  const std::wstring folder = testing_support::ExeDirW() + L"\x9891\x9053-" +
                              std::to_wstring(GetCurrentProcessId());
  const std::wstring file = folder + L"\\fixture.dll";
  // The folder name carries the process id, so separate runs of this test do not meet in one
  // folder.
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW((testing_support::ExeDirW() + L"fixture_version_full.dll").c_str(),
                        file.c_str(), FALSE));
  {
    CVersionResource wide(file.c_str());
    EXPECT_EQ("11.0.0.105", Words(wide.file_version()));
    EXPECT_EQ("11.0.2.7", Words(wide.product_version()));
    EXPECT_STREQ("Korvane Test Co", wide.company_name());
    // path() holds the ANSI form of the wide path.
    EXPECT_STREQ(WideStringToAnsi(file).c_str(), wide.path());
    CVersionResource narrow(WideStringToAnsi(file).c_str());
    // Only code page 936 can name the file in ANSI. Under 1252 the converted path finds nothing,
    // so the narrow object reads zero.
    EXPECT_EQ(GetACP() == 936 ? "11.0.0.105" : "0.0.0.0", Words(narrow.file_version()));
  }
  // The wide constructor treats null, empty and missing paths like the narrow one.
  for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"", L"C:\\no\\such.dll"}) {
    CVersionResource version(path);
    EXPECT_EQ("0.0.0.0", Words(version.file_version()));
    EXPECT_STREQ("", version.company_name());
  }
  // A failed ASSERT above returns before this cleanup and leaves the folder behind.
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(VersionResource, FirstUnequalWordDecides) {
  struct Case {
    VersionWords a, b;
    int result;
  } cases[] = {
      {{10, 0, 0, 13}, {10, 0, 0, 14}, -1}, {{10, 0, 0, 14}, {10, 0, 0, 13}, 1},
      {{10, 0, 0, 13}, {10, 0, 0, 13}, 0},  {{9, 9, 9, 9}, {10, 0, 0, 0}, -1},
      {{10, 1, 0, 0}, {10, 0, 9, 9}, 1},    {{10, 0, 1, 0}, {10, 0, 0, 65535}, 1},
      {{0, 0, 0, 0}, {0, 0, 0, 1}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, CompareVersionWords(c.a, c.b)) << Words(c.a) << " vs " << Words(c.b);
}

}  // namespace
