#ifndef BASECLASS_TEXTCONVERT_H_
#define BASECLASS_TEXTCONVERT_H_

#include <string>
#include <vector>

// Conversions between UTF-8, wide text (UTF-16) and the ANSI code page.
// Each returns a new string, empty when nothing converts; none keeps state.
// Counts are handed to the system converter unchanged; callers pass exact
// lengths, so the terminator is never part of a conversion.

std::string Utf8ToAnsi(const std::string& utf8);
std::string WideToUtf8(const wchar_t* text, int count);
std::wstring Utf8ToWide(const char* text, int count);
std::string WideToAnsi(const wchar_t* text, int count);
std::string WideStringToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& ansi);

namespace text_convert_detail {

// The one shape of every conversion: ask for the length, convert into a
// zeroed buffer one unit longer, and keep the text up to its first zero.
// |convert(out, units)| is the system call; (nullptr, 0) asks for the length.
template <class Char, class Convert>
std::basic_string<Char> ConvertTwice(Convert convert) {
  const int needed = convert(nullptr, 0);
  if (needed <= 0) return std::basic_string<Char>();
  std::vector<Char> buffer(static_cast<size_t>(needed) + 1, Char(0));
  convert(buffer.data(), needed);
  return std::basic_string<Char>(buffer.data());
}

}  // namespace text_convert_detail

#endif  // BASECLASS_TEXTCONVERT_H_
