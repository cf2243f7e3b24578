#ifndef BASE_SYS_STRING_CONVERSIONS_H_
#define BASE_SYS_STRING_CONVERSIONS_H_

#include <stdint.h>

#include <string>

namespace base {

// Whole-string conversions between a code page and UTF-16; an empty string
// when the system refuses the conversion.
std::wstring SysMultiByteToWide(const std::string& mb, uint32_t code_page);
std::string SysWideToMultiByte(const std::wstring& wide, uint32_t code_page);

}  // namespace base

#endif  // BASE_SYS_STRING_CONVERSIONS_H_
