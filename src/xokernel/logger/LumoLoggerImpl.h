#ifndef XOKERNEL_LOGGER_LUMOLOGGERIMPL_H_
#define XOKERNEL_LOGGER_LUMOLOGGERIMPL_H_

#include <string>

#include "baseclass/logger/LoggerObject.h"
#include "xokernel/logger/LogPrintTask.h"

namespace zin {
namespace logger {
inline namespace xo {

// XoKernel's logger object: its print task, and the switches "open" and
// "level" of section "log" of the "lumolog.ini" beside the executable, read
// once when the object is made. It has no close.
class CLumoLoggerImpl : public CLumoLogger<CLogPrintTask> {
 public:
  CLumoLoggerImpl();
};

}  // namespace xo

// The "lumolog.ini" beside the executable |exe_path|; "" when the path holds
// no backslash (then nothing is read).
std::string lumolog_ini_beside(const std::string& exe_path);

}  // namespace logger
}  // namespace zin

#endif  // XOKERNEL_LOGGER_LUMOLOGGERIMPL_H_
