#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "baseclass/TextConvert.h"
#include "baseclass/logger/LogLine.h"
#include "baseclass/logger/LumoLogger.h"

zin::logger::ILumoLogger* g_logger = nullptr;

namespace zin {
namespace logger {

int32_t control_threshold(const log_param& param) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | param.control_value[i];
  return static_cast<int32_t>(value);
}

bool is_valid_param(const log_param& param) {
  return param.control_type > 0 &&
         static_cast<signed char>(param.control_value[0]) > 0 &&
         param.control_value_size > 0;
}

}  // namespace logger
}  // namespace zin

namespace {

using zin::logger::log_level;

// Steps before any formatting: a filtered message costs two virtual calls.
bool PassesFilter(const char* module, log_level level, const char* format) {
  if (!module || !*module || !format || !*format) return false;
  if (!g_logger) return false;
  if (!g_logger->is_open()) return false;
  return level >= g_logger->get_level();
}

// Formats into |buffer| (|size| bytes, terminator included): the text's
// length, or -1 for a text that does not fit or a formatting error.
int FormatInto(char* buffer, size_t size, const char* format, va_list args) {
  va_list common;
  va_copy(common, args);
  int written = zin::logger::format_common(buffer, size, format, common);
  va_end(common);
  if (written != zin::logger::kLeftToRunTime) return written;
  // The system run time's formatter: -1 when the text exceeds the count,
  // the count itself (without a terminator) when it fills it exactly.
  written = ::_vsnprintf(buffer, size - 1, format, args);
  if (written >= 0) buffer[written] = '\0';
  return written;
}

bool HandOn(const char* text, int size, const char* module, log_level level) {
  // Text below 0x80 reads the same in UTF-8 and in every ANSI code page:
  // most lines need no conversion and take no memory.
  if (zin::logger::is_ascii(std::string_view(text, size)))
    return g_logger->print(module, level, text);
  const std::string ansi = Utf8ToAnsi(std::string(text, size));
  return g_logger->print(module, level, ansi.c_str());
}

// The whole buffer of |size| bytes, for a text that the small one did not
// take. Apart, so that only such a call pays for the system's probe of
// every page of it.
__attribute__((noinline)) bool FormatInWholeBufferAndHandOn(
    size_t size, const char* module, log_level level, const char* format,
    va_list args) {
  // On the stack, after the filter: no heap memory, and a filtered call
  // does not touch the pages.
  char* buffer = static_cast<char*>(alloca(size));
  const int written = FormatInto(buffer, size, format, args);
  return written >= 0 && HandOn(buffer, written, module, level);
}

// Formats in a buffer of |size| bytes on the stack and hands the text on.
// A text that does not fit, or a formatting error, hands nothing on. Most
// texts are short: they are formatted in a small buffer first, which gives
// the same text.
bool FormatAndHandOn(size_t size, const char* module, log_level level,
                     const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  const int written = FormatInto(small, sizeof(small), format, again);
  va_end(again);
  if (written >= 0) return HandOn(small, written, module, level);
  return FormatInWholeBufferAndHandOn(size, module, level, format, args);
}

}  // namespace

bool is_log_open() { return g_logger && g_logger->is_open(); }

bool log_print(const char* module, log_level level, const char* format, ...) {
  if (!PassesFilter(module, level, format)) return false;
  va_list args;
  va_start(args, format);
  const bool handed_on = FormatAndHandOn(zin::logger::kLogPrintBufferSize,
                                         module, level, format, args);
  va_end(args);
  return handed_on;
}

bool log_print_debug(const char* module, const char* format, ...) {
  if (!PassesFilter(module, zin::logger::LOG_DEBUG, format)) return false;
  va_list args;
  va_start(args, format);
  const bool handed_on =
      FormatAndHandOn(zin::logger::kLogPrintDebugBufferSize, module,
                      zin::logger::LOG_DEBUG, format, args);
  va_end(args);
  return handed_on;
}
