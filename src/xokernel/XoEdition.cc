// What makes the shared host code XoKernel.
#include <string>

#include <boost/shared_ptr.hpp>

#include "P2PKernel/HostMain.h"
#include "P2PKernel/InstanceControl.h"
#include "P2PKernel/KernelEngine.h"
#include "P2PKernel/LoadBrivoTask.h"
#include "P2PKernel/NetModule.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LumoLogger.h"
#include "xokernel/DataFolder.h"
#include "xokernel/LumoCheckTask.h"

// A file object made without a directory looks in the data folder.
std::string EditionDefaultFileDirectory() { return GetDataFolder(); }

// From Windows Vista on a bare INI name lies in the data folder; before, the
// system looks for it in the Windows directory.
std::string ResolveProfileFileName(const char* file) {
  const bool vista_or_later = IsVistaOrLater();
  return XoProfileFileName(file, vista_or_later,
                           vista_or_later ? GetDataFolder() : std::string());
}

namespace zin {
namespace logger {
const size_t kLogPrintBufferSize = 65536;
}  // namespace logger
}  // namespace zin

namespace lumokernel {

// A short wait for the exit pass, and a quiet Stop.
KernelEngineConfig EditionEngineConfig() {
  KernelEngineConfig config;
  config.exit_wait_ms = 2000;
  config.log_stop_progress = false;
  return config;
}

// The load task, then the update check when "check_lumostream" is set.
void AddEditionKernelTasks(KernelTaskList* tasks) {
  tasks->push_back(boost::shared_ptr<IKernelTask>(new CLoadBrivoTask));
  boost::shared_ptr<CLumoCheckTask> check(new CLumoCheckTask);
  if (check->enabled()) tasks->push_back(check);
}

}  // namespace lumokernel

// "BrivoEx.dll", always the unprefixed names, the command line as wide text
// through the object's 20th method.
NetModuleEdition EditionNetModule() {
  NetModuleEdition edition = {L"BrivoEx.dll", "brivo.dll", kAlwaysPlainNames,
                              kWideToSlot20};
  return edition;
}

// A running "XoKernel.exe" is compared with the one in the data folder.
InstanceRule EditionInstanceRule() {
  InstanceRule rule;
  rule.process_name = "XoKernel.exe";
  rule.comparison_file = GetDataFolder() + "\\XoKernel.exe";
  return rule;
}

namespace {

unsigned ReadShowWindows() {
  return ReadConfigInt((GetDataFolder() + "\\p2pnetwork.ini").c_str(), "Debug",
                       "show_windows");
}

}  // namespace

// Its own mutex; no hand-over, and message 1274 is left to the system.
const HostEdition kHostEdition = {"Global\\LUMO_BRIVO_MUTEX", &CheckRunningInstance,
                                  &ReadShowWindows, nullptr, false};
