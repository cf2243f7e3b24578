#ifndef BASECLASS_LOGGER_LUMOLOGGERIMPL_H_
#define BASECLASS_LOGGER_LUMOLOGGERIMPL_H_

#include "baseclass/logger/LoggerObject.h"
#include "baseclass/logger/windows/LogPrintTask.h"

namespace zin {
namespace logger {

// TesselClient's logger object: its print task, and the switches "open" and
// "level" of section "log" of "lumolog.ini" in the configuration directory,
// read once when the object is made.
class CLumoLoggerImpl : public CLumoLogger<CLogPrintTask> {
 public:
  CLumoLoggerImpl();

  // Hands over what the module's output holds and forgets it (see
  // CLogPrintTask::close). Any thread.
  virtual bool close(const char* module) { return task()->close(module); }
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_LUMOLOGGERIMPL_H_
