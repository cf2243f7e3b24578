/*
 * Finds lumolog.ini beside the executable, passes its open switch and level word to the logger
 * when constructed, and creates the process's single logger on request.
 */
#include "xokernel/logger/LumoLoggerImpl.h"

#include <windows.h>

#include "baseclass/ModuleDir.h"
#include "baseclass/logger/LogLine.h"

namespace zin {
namespace logger {

std::string lumolog_ini_beside(const std::string& exe_path) {
  const std::string directory = module_directory(exe_path);
  return directory.empty() ? std::string() : directory + "lumolog.ini";
}

inline namespace xo {

CLumoLoggerImpl::CLumoLoggerImpl() {
  // The system's profile calls on the full path: no INI-path rule applies.
  const std::string ini = lumolog_ini_beside(GetOwnExecutablePath());
  bool opened = false;
  // Stays empty without an ini path, so level_from_word then gets an empty word.
  char word[260] = "";
  if (!ini.empty()) {
    // Any nonzero value switches logging on; a missing file or key yields 0.
    opened = ::GetPrivateProfileIntA("log", "open", 0, ini.c_str()) != 0;
    ::GetPrivateProfileStringA("log", "level", "", word, sizeof(word), ini.c_str());
  }
  set_switches(opened, level_from_word(word));
}

}  // namespace xo

}  // namespace logger
}  // namespace zin

zin::logger::ILumoLogger* create_logger() {
  // Made on the first call; later calls return that same object.
  if (!g_logger_instance) g_logger_instance = new zin::logger::CLumoLoggerImpl();
  return g_logger_instance;
}
