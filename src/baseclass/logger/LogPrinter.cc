#include "baseclass/logger/LogPrinter.h"

#include <share.h>
#include <string.h>
#include <windows.h>

#include "base/bytes.h"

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

const std::string& with_crlf(const char* text, std::string* out) {
  out->clear();
  for (;;) {
    // The print thread runs this over every byte it writes.
    const char* end = base::FindByteOrEnd(text, '\n');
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
