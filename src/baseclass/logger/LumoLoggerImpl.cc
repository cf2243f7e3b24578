/*
 * Reads the "open" and "level" switches of lumolog.ini's log section into the logger, and
 * create_logger hands out one lazily made instance.
 */
#include "baseclass/logger/LumoLoggerImpl.h"

#include "baseclass/ProfileFiles.h"

namespace zin {
namespace logger {

CLumoLoggerImpl::CLumoLoggerImpl() {
  // Any nonzero "open" turns logging on.
  const bool opened = ReadConfigInt("lumolog.ini", "log", "open") != 0;
  char word[260] = "";
  ReadConfigString("lumolog.ini", "log", "level", nullptr, word, sizeof(word));
  set_switches(opened, level_from_word(word));
}

}  // namespace logger
}  // namespace zin

zin::logger::ILumoLogger* create_logger() {
  if (!g_logger_instance) g_logger_instance = new zin::logger::CLumoLoggerImpl();
  return g_logger_instance;
}
