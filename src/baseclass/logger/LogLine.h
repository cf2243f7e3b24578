#ifndef BASECLASS_LOGGER_LOGLINE_H_
#define BASECLASS_LOGGER_LOGLINE_H_

#include <stdarg.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "baseclass/logger/LumoLogger.h"

// The pieces of a log line and of a run's log folder, as plain functions
// over plain data: every print task of every edition builds its lines and
// folders from them.

namespace zin {
namespace logger {

// Module tags are 1 to 63 characters: a tag is also the channel name of its
// default record (64 bytes with the terminator). Longer or empty tags are
// refused by the print task rather than cut, so that two long tags never
// share one file.
const size_t kMaxModuleTagLength = 63;
bool is_valid_module_tag(const char* tag);

// "Debug", "Warn", "Error", "Fatal"; "" for any other value.
const char* level_name(log_level level);

// The prefix of a line: level word, TAB, local time
// ("%4d/%02d/%02d %02d:%02d:%02d:%03d " with the blank), TAB, the
// executable's name and TAB when |exe_name| is not empty, the thread id
// ("%u"), TAB. Built on the caller's stack: it is made on every logging
// call. An executable name of more than MAX_PATH characters is cut.
struct line_prefix {
  char text[384];
  size_t size;
  std::string_view view() const { return std::string_view(text, size); }
};
void format_line_prefix(line_prefix* out, const char* level_word,
                        const SYSTEMTIME& time, std::string_view exe_name,
                        unsigned thread_id);

// |format| with its values into |buffer| (|size| bytes, terminator
// included), byte for byte as the run time's _vsnprintf writes them, for
// the conversions log lines mostly use: "%d", "%i", "%u", "%x", "%X" (also
// with "l"), "%s" and "%%", without flags, width or precision. The run
// time's formatter costs a few hundred nanoseconds a line under Wine.
// Returns the text's length; kTextTooLong when the text needs more than
// |size| - 1 bytes; kLeftToRunTime at any other conversion or a null
// string, with |args| partly read.
const int kTextTooLong = -1;
const int kLeftToRunTime = -2;
int format_common(char* buffer, size_t size, const char* format, va_list args);

// The stamp of a run's folder: "%4d-%02d-%02d-%02d-%02d-%02d_%u" of the
// local time and the process id.
std::string format_folder_stamp(const SYSTEMTIME& time, unsigned process_id);

// The part of |path| after its last backslash; "" when there is none.
std::string file_name_part(const std::string& path);
// The file name of |path| (after the last backslash) cut before its last
// "."; a name without a dot stays whole; "" when |path| has no backslash.
std::string module_base_name(const std::string& path);

// A base folder that ends in a backslash: |save_path| with one added when
// missing, or |fallback| (already ending in one) when |save_path| is empty.
std::string log_base_dir(const std::string& save_path,
                         const std::string& fallback);

// A folder path as create_directories works on it: every "/" read as "\",
// one trailing backslash removed.
std::string normalize_dir_path(const std::string& path);
// Everything before the last backslash; "" when there is none.
std::string parent_dir(const std::string& path);

// The executable's file name without its folder and last dot-part; "" when
// the system cannot tell.
std::string get_module_base_name();

// Whether |path| names an existing folder.
bool is_directory(const std::string& path);

// Creates |path| and its missing parents, top down. Failures are ignored:
// nothing is made below a parent that is a file or cannot be made.
void create_directories(const std::string& path);

// Whether |path| names an existing folder.
bool is_directory(const std::string& path);

// The record of a module without a channel: file output at level 1, a count
// control of one line. |tag| must pass is_valid_module_tag.
log_param default_param(const std::string& tag);

// A configuration record's module and name as strings, read no further than
// their fields even when a caller left out the terminator.
std::string param_module(const log_param& param);
std::string param_name(const log_param& param);

// Whether every byte is below 0x80: such text reads the same in every ANSI
// code page and in UTF-8.
bool is_ascii(std::string_view text);
// A line from the ANSI code page to UTF-8 (through wide text); "" when the
// conversion fails.
std::string ansi_to_utf8(std::string_view line);

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_LOGLINE_H_
