#include "baseclass/logger/LogPrinter.h"

#include <share.h>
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
    // Shared for reading and writing with every other opener; text mode.
    file_.reset(::_fsopen(path.c_str(), "a", _SH_DENYNO));
  }
  if (!file_) return;
  ::fwrite(text, 1, ::strlen(text), file_.get());
  ::fflush(file_.get());
}

void CLogPrinterDebugTrace::print(const char* text) {
  if (text && is_enabled()) ::OutputDebugStringA(text);
}

}  // namespace logger
}  // namespace zin
