/*
 * Maps the ini file's level words to levels and tears down the process's logger object once its
 * last start has been stopped.
 */
#include "baseclass/logger/LoggerObject.h"

#include <string.h>

zin::logger::ILumoLogger* g_logger_instance = nullptr;

namespace zin {
namespace logger {

log_level level_from_word(const char* word) {
  if (!word) return LOG_DEBUG;
  if (::strcmp(word, "debug") == 0) return LOG_DEBUG;
  if (::strcmp(word, "warm") == 0) return LOG_WARN;
  if (::strcmp(word, "error") == 0) return LOG_ERROR;
  if (::strcmp(word, "fatal") == 0) return LOG_FATAL;
  return LOG_DEBUG;
}

}  // namespace logger
}  // namespace zin

void destroy_logger() {
  // A stop that leaves a start outstanding keeps g_logger and the object alive.
  if (!g_logger || !g_logger->stop()) return;
  g_logger = nullptr;
  if (g_logger_instance) {
    delete g_logger_instance;
    g_logger_instance = nullptr;
  }
}
