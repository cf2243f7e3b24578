/*
 * Wraps the system code-page converters in a two-call pattern. Each lambda binds the code page,
 * flags and source, and ConvertTwice calls it first to get the size and then to fill the buffer.
 * UTF-8 to ANSI has no direct system call, so it goes through wide text.
 */
#include "baseclass/TextConvert.h"

#include <windows.h>

namespace {

std::wstring MultiByteToWide(UINT code_page, const char* text, int count) {
  return text_convert_detail::ConvertTwice<wchar_t>(
      [&](wchar_t* out, int units) {
        return ::MultiByteToWideChar(code_page, 0, text, count, out, units);
      });
}

std::string WideToMultiByte(UINT code_page, const wchar_t* text, int count) {
  return text_convert_detail::ConvertTwice<char>([&](char* out, int units) {
    // Null default-character arguments leave it to the system to replace characters the code page
    // lacks.
    return ::WideCharToMultiByte(code_page, 0, text, count, out, units, nullptr,
                                 nullptr);
  });
}

}  // namespace

std::string Utf8ToAnsi(const std::string& utf8) {
  const std::wstring wide =
      Utf8ToWide(utf8.c_str(), static_cast<int>(utf8.size()));
  return WideToAnsi(wide.c_str(), static_cast<int>(wide.size()));
}

std::string WideToUtf8(const wchar_t* text, int count) {
  return WideToMultiByte(CP_UTF8, text, count);
}

std::wstring Utf8ToWide(const char* text, int count) {
  return MultiByteToWide(CP_UTF8, text, count);
}

std::string WideToAnsi(const wchar_t* text, int count) {
  return WideToMultiByte(CP_ACP, text, count);
}

std::string WideStringToAnsi(const std::wstring& text) {
  return WideToAnsi(text.c_str(), static_cast<int>(text.size()));
}

std::wstring AnsiToWide(const std::string& ansi) {
  return MultiByteToWide(CP_ACP, ansi.c_str(), static_cast<int>(ansi.size()));
}
