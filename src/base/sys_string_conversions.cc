/*
 * Converts whole strings between a code page and UTF-16 in two system calls: one to size the
 * output, one to fill it.
 */
#include "base/sys_string_conversions.h"

#include <windows.h>

namespace base {

std::wstring SysMultiByteToWide(const std::string& mb, uint32_t code_page) {
  if (mb.empty()) return std::wstring();
  // The explicit length means embedded zero bytes are converted and no terminator is added to the
  // result.
  const int length = static_cast<int>(mb.size());
  const int needed =
      ::MultiByteToWideChar(code_page, 0, mb.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  // A count different from the sizing call's is treated as failure instead of returning a partly
  // filled string.
  if (::MultiByteToWideChar(code_page, 0, mb.data(), length, &wide[0], needed) !=
      needed)
    return std::wstring();
  return wide;
}

std::string SysWideToMultiByte(const std::wstring& wide, uint32_t code_page) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed = ::WideCharToMultiByte(code_page, 0, wide.data(), length,
                                           nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string mb(static_cast<size_t>(needed), '\0');
  if (::WideCharToMultiByte(code_page, 0, wide.data(), length, &mb[0], needed,
                            nullptr, nullptr) != needed)
    return std::string();
  return mb;
}

}  // namespace base
