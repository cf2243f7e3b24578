// Text conversions. Run under the ANSI code pages 1252 and 936; Wine takes
// the code page from the Linux locale that ctest sets.
#include <windows.h>

#include <stdlib.h>

#include <string>

#include "baseclass/TextConvert.h"
#include "gtest/gtest.h"

namespace {

// UTF-8 of "a中b": the Chinese character exists in 936 only.
const std::string kUtf8Mixed = "a\xE4\xB8\xAD" "b";
// UTF-8 of "xאy": the Hebrew letter exists in neither code page.
const std::string kUtf8Hebrew = "x\xD7\x90y";

UINT ExpectedCodePage() {
  const char* locale = ::getenv("LC_ALL");
  return locale && std::string(locale).compare(0, 5, "zh_CN") == 0 ? 936 : 1252;
}

TEST(TextConvert, RunsUnderTheExpectedCodePage) {
  EXPECT_EQ(ExpectedCodePage(), ::GetACP());
}

TEST(TextConvert, EmptyInputGivesEmptyResultEverywhere) {
  EXPECT_EQ("", Utf8ToAnsi(""));
  EXPECT_EQ("", WideToUtf8(L"", 0));
  EXPECT_EQ("", WideToUtf8(nullptr, 0));
  EXPECT_EQ(L"", Utf8ToWide("", 0));
  EXPECT_EQ("", WideToAnsi(L"", 0));
  EXPECT_EQ("", WideStringToAnsi(L""));
  EXPECT_EQ(L"", AnsiToWide(""));
}

TEST(TextConvert, TextStopsAtAnEmbeddedNul) {
  EXPECT_EQ("ab", Utf8ToAnsi(std::string("ab\0cd", 5)));
  EXPECT_EQ("ab", WideToUtf8(L"ab\0cd", 5));
  EXPECT_EQ(L"ab", Utf8ToWide("ab\0cd", 5));
  EXPECT_EQ("ab", WideToAnsi(L"ab\0cd", 5));
  EXPECT_EQ("ab", WideStringToAnsi(std::wstring(L"ab\0cd", 5)));
  EXPECT_EQ(L"ab", AnsiToWide(std::string("ab\0cd", 5)));
}

TEST(TextConvert, CountsAreUsedAsGiven) {
  EXPECT_EQ("ab", WideToUtf8(L"abcd", 2));
  EXPECT_EQ(L"abc", Utf8ToWide("abcd", 3));
}

TEST(TextConvert, Utf8AndWideRoundTripWhateverTheCodePage) {
  const std::wstring wide = L"\x9891\x9053" L"1 \x05D0 \xD83D\xDE00";  // 频道1 א 😀
  const std::string utf8 = WideToUtf8(wide.c_str(), static_cast<int>(wide.size()));
  EXPECT_EQ("\xE9\xA2\x91\xE9\x81\x93" "1 \xD7\x90 \xF0\x9F\x98\x80", utf8);
  EXPECT_EQ(wide, Utf8ToWide(utf8.c_str(), static_cast<int>(utf8.size())));
}

TEST(TextConvert, AnsiFollowsTheCodePage) {
  if (::GetACP() == 936) {
    EXPECT_EQ("a\xD6\xD0" "b", Utf8ToAnsi(kUtf8Mixed));  // GBK of 中
    EXPECT_EQ(L"a\x4E2D" L"b", AnsiToWide("a\xD6\xD0" "b"));
    EXPECT_EQ("\xD6\xD0", WideStringToAnsi(L"\x4E2D"));
  } else {
    ASSERT_EQ(1252u, ::GetACP());
    EXPECT_EQ("a?b", Utf8ToAnsi(kUtf8Mixed));
    EXPECT_EQ(L"\x00E9", AnsiToWide("\xE9"));
    EXPECT_EQ("\xE9", WideStringToAnsi(L"\x00E9"));
  }
  // Outside both code pages: the code page's default character.
  EXPECT_EQ("x?y", Utf8ToAnsi(kUtf8Hebrew));
  EXPECT_EQ("x?y", WideToAnsi(L"x\x05D0y", 3));
}

TEST(TextConvert, FailedSecondConversionGivesEmptyText) {
  int calls = 0;
  const std::string result = text_convert_detail::ConvertTwice<char>(
      [&](char* out, int units) {
        ++calls;
        return out ? 0 : 5;  // length known, conversion then refused
      });
  EXPECT_EQ(2, calls);
  EXPECT_EQ("", result);
}

TEST(TextConvert, RefusedLengthQueryConvertsNothing) {
  int calls = 0;
  const std::wstring result = text_convert_detail::ConvertTwice<wchar_t>(
      [&](wchar_t*, int) {
        ++calls;
        return 0;
      });
  EXPECT_EQ(1, calls);
  EXPECT_EQ(L"", result);
}

}  // namespace
