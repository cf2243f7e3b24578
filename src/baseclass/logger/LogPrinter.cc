#include "baseclass/logger/LogPrinter.h"

#include <share.h>
#include <stdint.h>
#include <string.h>
#include <windows.h>

namespace zin {
namespace logger {

CLogPrinterFile::CLogPrinterFile(const char* name) : name_(name ? name : "") {}

CLogPrinterFile::~CLogPrinterFile() {}

void CLogPrinterFile::print(const char* text) {
  if (!text || !is_enabled()) return;
  if (!file_ && !dir().empty()) {
    const std::string path = dir() + "\\" + name_ + ".log";
    // Shared for reading and writing with every other opener. Binary: the
    // text mode's line ends are made here, at a fraction of the run time's
    // cost per byte.
    file_.reset(::_fsopen(path.c_str(), "ab", _SH_DENYNO));
  }
  if (!file_) return;
  const std::string& out = with_crlf(text, &translated_);
  ::fwrite(out.data(), 1, out.size(), file_.get());
  ::fflush(file_.get());
}

namespace {

bool has_zero_byte(uint64_t word) {
  return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

// The first "\n" or terminating zero from |at| on. The print thread runs it
// over every byte it writes, and the run time's strlen and strchr may go
// byte by byte. Whole words are read only where aligned: such a word lies
// within one page, so a read past the terminator stays within memory that
// can be read, as in every run time's strlen.
const char* find_line_end(const char* at) {
  for (; reinterpret_cast<uintptr_t>(at) % sizeof(uint64_t) != 0; ++at)
    if (*at == '\n' || *at == '\0') return at;
  for (;; at += sizeof(uint64_t)) {
    uint64_t word;
    ::memcpy(&word, at, sizeof(word));
    if (has_zero_byte(word) || has_zero_byte(word ^ 0x0a0a0a0a0a0a0a0aull)) break;
  }
  while (*at != '\n' && *at != '\0') ++at;
  return at;
}

}  // namespace

const std::string& with_crlf(const char* text, std::string* out) {
  out->clear();
  for (;;) {
    const char* end = find_line_end(text);
    out->append(text, end - text);
    if (*end == '\0') break;
    out->append("\r\n", 2);
    text = end + 1;
  }
  return *out;
}

void CLogPrinterDebugTrace::print(const char* text) {
  if (text && is_enabled()) ::OutputDebugStringA(text);
}

}  // namespace logger
}  // namespace zin
