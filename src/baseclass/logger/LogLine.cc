/*
 * Builds the pieces of a log line and of a run's log folder from plain data, keeping no state of
 * its own. The number writers are templates over any output with push_back, so one digit routine
 * feeds a bounded prefix_writer, an unbounded_writer into a prefix known to fit, and std::string
 * for folder stamps. format_common formats the common printf conversions itself and returns
 * kLeftToRunTime for the rest, so its caller can fall back to the run time's formatter. The other
 * functions split and normalize backslash paths, create folders through the Win32 file calls, fill
 * default records and test or convert a line's code page.
 */
#include "baseclass/logger/LogLine.h"

#include <stdint.h>
#include <string.h>

#include "base/bytes.h"
#include "base/sys_string_conversions.h"
#include "baseclass/ModuleDir.h"

namespace zin {
namespace logger {

namespace {

// Writes the digits of |value| in base |radix| backwards from |end| (at
// most 10); returns where they begin.
char* put_digits(char* end, unsigned value, unsigned radix, const char* numerals) {
  char* at = end;
  do {
    *--at = numerals[value % radix];
    value /= radix;
  } while (value != 0);
  return at;
}

// printf's "%<width>u" with blank or zero padding, without the formatter:
// the prefix is built on every logging call.
template <class Out>
void append_number(Out* out, unsigned value, size_t width, char pad) {
  // Ten bytes hold any 32-bit unsigned in decimal, since 4294967295 has ten digits.
  char digits[10];
  char* const end = digits + sizeof(digits);
  const char* at = put_digits(end, value, 10, "0123456789");
  // Pads only while the digits are fewer than |width|, so a width of 0 writes the bare digits; 7
  // with width 3 and pad '0' gives "007".
  for (size_t count = end - at; width > count; --width) out->push_back(pad);
  for (; at < end; ++at) out->push_back(*at);
}

// "00" to "99".
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324"
    "25262728293031323334353637383940414243444546474849"
    "50515253545556575859606162636465666768697071727374"
    "75767778798081828384858687888990919293949596979899";

template <class Out>
void append_pair(Out* out, unsigned value) {
  // Each pair starts at offset 2 * value, so 7 reads offsets 14 and 15, "07"; callers keep |value|
  // below 100.
  out->push_back(kDigitPairs[2 * value]);
  out->push_back(kDigitPairs[2 * value + 1]);
}

// append_number for the fields of a time stamp: their usual values are
// written a pair of digits at a time.
template <class Out>
void append_time_field(Out* out, unsigned value, size_t width, char pad) {
  // Values outside these ranges, such as a year of 999 in width 4, take the general path, which
  // pads like printf: " 999".
  if (width == 2 && value < 100) {
    append_pair(out, value);
  } else if (width == 3 && value < 1000) {
    // Width 3: 45 gives '0' and then the pair "45", so "045".
    out->push_back(static_cast<char>('0' + value / 100));
    append_pair(out, value % 100);
  } else if (width == 4 && value >= 1000 && value < 10000) {
    append_pair(out, value / 100);
    append_pair(out, value % 100);
  } else {
    append_number(out, value, width, pad);
  }
}

// Appends to a line_prefix; what does not fit is cut.
class prefix_writer {
 public:
  explicit prefix_writer(line_prefix* out) : out_(out) { out_->size = 0; }
  void push_back(char c) {
    // Once the buffer is full, further characters are dropped and size stays at sizeof(text).
    if (out_->size < sizeof(out_->text)) out_->text[out_->size++] = c;
  }
  void append(std::string_view text) {
    const size_t room = sizeof(out_->text) - out_->size;
    // Copies only the room left, so a long text is cut at the buffer's end.
    const size_t count = text.size() < room ? text.size() : room;
    ::memcpy(out_->text + out_->size, text.data(), count);
    out_->size += count;
  }

 private:
  line_prefix* out_;
};

}  // namespace

bool is_valid_module_tag(const char* tag) {
  if (!tag || !*tag) return false;
  // strnlen reads at most 64 bytes, so a long tag is never scanned further; 63 characters pass, 64
  // fail.
  return ::strnlen(tag, kMaxModuleTagLength + 1) <= kMaxModuleTagLength;
}

const char* level_name(log_level level) {
  switch (level) {
    case LOG_DEBUG:
      return "Debug";
    case LOG_WARN:
      return "Warn";
    case LOG_ERROR:
      return "Error";
    case LOG_FATAL:
      return "Fatal";
  }
  // The empty word still gets its TAB, so a prefix for an unknown level begins with a TAB.
  return "";
}

namespace {

// Writes at a pointer, without a bound: for room known to be enough.
struct unbounded_writer {
  char* at;
  // No bound check: format_line_prefix uses this writer only after proving the prefix fits.
  void push_back(char c) { *at++ = c; }
  void append(std::string_view text) {
    base::CopyBytes(at, text.data(), text.size());
    at += text.size();
  }
};

// Level words up to this long leave room for the longest rest of a prefix.
const size_t kRoomyLevelWord = 64;
// Seven fields of at most five digits with their separators, an executable
// name of MAX_PATH, a thread id of ten digits, three TABs.
static_assert(kRoomyLevelWord + 7 * 6 + MAX_PATH + 10 + 3 <= sizeof(line_prefix::text),
              "a prefix with a roomy level word always fits");

template <class Writer>
void write_prefix(Writer* w, std::string_view level_word, const SYSTEMTIME& time,
                  std::string_view exe_name, unsigned thread_id) {
  w->append(level_word);
  w->push_back('\t');
  // "%4d/%02d/%02d %02d:%02d:%02d:%03d "
  const struct {
    WORD value;
    size_t width;
    char pad, after;
  } fields[] = {
      {time.wYear, 4, ' ', '/'},  {time.wMonth, 2, '0', '/'},
      {time.wDay, 2, '0', ' '},   {time.wHour, 2, '0', ':'},
      {time.wMinute, 2, '0', ':'}, {time.wSecond, 2, '0', ':'},
      {time.wMilliseconds, 3, '0', ' '},
  };
  for (const auto& field : fields) {
    // Each field is followed by its own separator; the milliseconds' blank matches the " " at the
    // end of "%03d ".
    append_time_field(w, field.value, field.width, field.pad);
    w->push_back(field.after);
  }
  w->push_back('\t');
  if (!exe_name.empty()) {
    // The name is cut to MAX_PATH characters so the static size bound holds.
    w->append(exe_name.substr(0, MAX_PATH));
    w->push_back('\t');
  }
  // Width 0 writes the id unpadded, as "%u".
  append_number(w, thread_id, 0, ' ');
  w->push_back('\t');
}

}  // namespace

void format_line_prefix(line_prefix* out, const char* level_word,
                        const SYSTEMTIME& time, std::string_view exe_name,
                        unsigned thread_id) {
  // With MAX_PATH at 260, a level word of 64 makes at most 64 + 42 + 260 + 10 + 3 = 379 bytes,
  // within the 384 of text.
  const size_t word_size = ::strnlen(level_word, kRoomyLevelWord + 1);
  if (word_size <= kRoomyLevelWord) {
    // Everything fits: written straight, without a bound per character.
    unbounded_writer w = {out->text};
    write_prefix(&w, std::string_view(level_word, word_size), time, exe_name, thread_id);
    // The size is how far the writer's pointer moved from the start of text.
    out->size = w.at - out->text;
    return;
  }
  // A level word that long is not one of the system's; what does not fit
  // is cut.
  prefix_writer w(out);
  // prefix_writer resets size to 0 and cuts whatever passes 384 bytes.
  write_prefix(&w, level_word, time, exe_name, thread_id);
}

int format_common(char* buffer, size_t size, const char* format, va_list args) {
  // A zero-size buffer has no room even for the terminator.
  if (size == 0) return kTextTooLong;
  char* out = buffer;
  // Room for text is last - out; with a size of 8, seven characters fit.
  char* const last = buffer + size - 1;  // the terminator's place
  const char* f = format;
  for (;;) {
    const char* const literal_end = base::FindByteOrEnd(f, '%');
    const size_t literal_size = literal_end - f;
    // Checked before copying, so nothing is written past the terminator's place.
    if (literal_size > static_cast<size_t>(last - out)) return kTextTooLong;
    base::CopyBytes(out, f, literal_size);
    out += literal_size;
    f = literal_end;
    if (*f == '\0') break;
    // An optional 'l' is skipped and the same conversion follows, so "%ld" reads an int like "%d";
    // long is 32 bits on Windows.
    char c = *++f;
    const bool is_long = c == 'l';
    if (is_long) c = *++f;
    // A '%' at the very end reads the terminator as c, reaches the default and returns before f is
    // used again.
    ++f;
    // Eleven bytes: up to ten digits and a minus sign.
    char number[11];
    char* const number_end = number + sizeof(number);
    const char* piece;
    size_t piece_size;
    switch (c) {
      case '%':
        if (is_long) return kLeftToRunTime;
        piece = "%";
        piece_size = 1;
        break;
      case 'd':
      case 'i': {
        const int value = va_arg(args, int);
        // Negating in unsigned avoids signed overflow: -2147483648 gives 2147483648, whose ten
        // digits plus '-' fill number exactly.
        const unsigned magnitude =
            value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        char* at = put_digits(number_end, magnitude, 10, "0123456789");
        if (value < 0) *--at = '-';
        piece = at;
        piece_size = number_end - at;
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const unsigned radix = c == 'u' ? 10 : 16;
        const char* numerals = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        piece = put_digits(number_end, va_arg(args, unsigned), radix, numerals);
        piece_size = number_end - piece;
        break;
      }
      case 's':
        // "%ls" is wide text; a null string is the run time's to spell.
        if (is_long) return kLeftToRunTime;
        piece = va_arg(args, const char*);
        // A null string is left to the run time, which writes its own text for it.
        if (!piece) return kLeftToRunTime;
        piece_size = base::TextLength(piece);
        break;
      default:
        return kLeftToRunTime;
    }
    // The same bound as for literal text, applied to each converted piece.
    if (piece_size > static_cast<size_t>(last - out)) return kTextTooLong;
    base::CopyBytes(out, piece, piece_size);
    out += piece_size;
  }
  *out = '\0';
  // The length excludes the terminator written just above.
  return static_cast<int>(out - buffer);
}

std::string format_folder_stamp(const SYSTEMTIME& time, unsigned process_id) {
  std::string stamp;
  append_number(&stamp, time.wYear, 4, ' ');
  const WORD parts[] = {time.wMonth, time.wDay, time.wHour, time.wMinute,
                        time.wSecond};
  for (WORD part : parts) {
    stamp.push_back('-');
    append_number(&stamp, part, 2, '0');
  }
  stamp.push_back('_');
  // The process id is written unpadded after the '_'.
  append_number(&stamp, process_id, 0, ' ');
  return stamp;
}

std::string file_name_part(const std::string& path) {
  const size_t slash = path.rfind('\\');
  // Without a backslash the result is "", even for a bare file name, so
  // module_base_name("tool.exe") is "".
  if (slash == std::string::npos) return std::string();
  return path.substr(slash + 1);
}

std::string module_base_name(const std::string& path) {
  const std::string name = file_name_part(path);
  // When there is no dot, rfind gives npos, and substr keeps the whole name; "a.b.exe" gives
  // "a.b".
  return name.substr(0, name.rfind('.'));
}

std::string log_base_dir(const std::string& save_path,
                         const std::string& fallback) {
  if (save_path.empty()) return fallback;
  // A backslash is added only when missing.
  if (save_path[save_path.size() - 1] == '\\') return save_path;
  return save_path + "\\";
}

std::string normalize_dir_path(const std::string& path) {
  std::string normal = path;
  // Forward slashes become backslashes so that parent_dir's rfind sees every separator.
  for (char& c : normal)
    if (c == '/') c = '\\';
  // Only one trailing backslash is removed.
  if (!normal.empty() && normal[normal.size() - 1] == '\\')
    normal.erase(normal.size() - 1);
  return normal;
}

std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('\\');
  // The parent of "C:\logs" is "C:"; of "logs", "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string get_module_base_name() { return module_base_name(GetOwnExecutablePath()); }

bool is_directory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void create_directories(const std::string& path) {
  // Also ends the recursion once parent_dir has run out of backslashes and given "".
  if (path.empty()) return;
  const std::string dir = normalize_dir_path(path);
  const std::string parent = parent_dir(dir);
  // Recurses only when neither the folder nor its parent exists, so folders are created from the
  // topmost missing one down.
  if (::GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetFileAttributesA(parent.c_str()) == INVALID_FILE_ATTRIBUTES)
    create_directories(parent);
  // CreateDirectoryA's result is not checked; on an existing folder it simply fails.
  if (is_directory(parent)) ::CreateDirectoryA(dir.c_str(), nullptr);
}

log_param default_param(const std::string& tag) {
  log_param param = {};
  param.size = sizeof(log_param);
  ::strncpy(param.module, tag.c_str(), sizeof(param.module) - 1);
  param.level = LOG_DEBUG;
  param.output = LOG_OUTPUT_FILE;
  ::strncpy(param.name, tag.c_str(), sizeof(param.name) - 1);
  param.control_type = CONTROL_COUNT;
  // control_threshold reads bytes 1, 0, 0, 0 as 1, and is_valid_param accepts the record because
  // that first byte is positive.
  param.control_value[0] = 1;  // the int32 1, least significant byte first
  param.control_value_size = 4;
  return param;
}

std::string param_module(const log_param& param) {
  return std::string(param.module, ::strnlen(param.module, sizeof(param.module)));
}

std::string param_name(const log_param& param) {
  return std::string(param.name, ::strnlen(param.name, sizeof(param.name)));
}

bool is_ascii(std::string_view text) {
  // Eight bytes at a time: every logged line passes here.
  const char* at = text.data();
  size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    ::memcpy(&word, at, sizeof(word));
    // The mask tests the top bit of all eight bytes at once; memcpy reads the word without an
    // alignment requirement.
    if (word & 0x8080808080808080ull) return false;
  }
  // The last 0 to 7 bytes are tested one at a time.
  for (; left > 0; ++at, --left)
    if (static_cast<unsigned char>(*at) >= 0x80) return false;
  return true;
}

std::string ansi_to_utf8(std::string_view line) {
  // CP_ACP is the process's ANSI code page; the text goes through wide characters to UTF-8.
  return base::SysWideToMultiByte(
      base::SysMultiByteToWide(std::string(line), CP_ACP), CP_UTF8);
}

}  // namespace logger
}  // namespace zin
