/*
 * Runs the update helper from the data folder. The "check_lumostream" switch is read once, at
 * construction. OnInit launches at once, and later update passes launch again when
 * IsUpdateLaunchDue allows; each attempt records the tick afterwards.
 */
#include "xokernel/LumoCheckTask.h"

#include <string.h>

#include <string>

#include "base/scoped_handle.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LumoLogger.h"
#include "xokernel/DataFolder.h"

namespace lumokernel {

namespace {
const DWORD kRelaunchAfterMs = 300000;
}  // namespace

bool IsUpdateLaunchDue(DWORD last_launch_tick, DWORD now) {
  // Unsigned subtraction survives the tick wrap: last 4294900000, now 300000 gives 367296, more
  // than 300000, so the launch is due.
  return last_launch_tick == 0 || now - last_launch_tick > kRelaunchAfterMs;
}

CLumoCheckTask::CLumoCheckTask()
    : enabled_(ReadConfigInt((GetDataFolder() + "\\p2pnetwork.ini").c_str(),
                             "Debug", "check_lumostream") != 0),
      last_launch_tick_(0) {}

CLumoCheckTask::~CLumoCheckTask() {}

void CLumoCheckTask::OnInit() {
  if (!enabled_) return;
  LaunchUpdater();
  last_launch_tick_ = ::GetTickCount();
}

void CLumoCheckTask::OnUpdate() {
  if (!enabled_) return;
  if (!IsUpdateLaunchDue(last_launch_tick_, ::GetTickCount())) return;
  LaunchUpdater();
  // The tick is set even when the helper was missing or failed to start, so the next try waits
  // another 300000 ms.
  last_launch_tick_ = ::GetTickCount();
}

void CLumoCheckTask::OnExit() {}

void LaunchUpdater() {
  zin::CZuFile folder;  // the data folder
  if (!folder.IsFileExist("LumoUpd.exe")) return;
  const std::string helper = folder.directory() + "\\LumoUpd.exe";
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof(process));
  if (!::CreateProcessA(helper.c_str(), nullptr, nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
    log_print("lumokernel", zin::logger::LOG_DEBUG,
              "启动lumoupdate.exe失败,错误代码:%d\r\n",
              static_cast<int>(::GetLastError()));
    return;
  }
  // Both handles close when the function returns, so the helper is neither waited for nor kept.
  base::win::ScopedHandle process_handle(process.hProcess);
  base::win::ScopedHandle thread_handle(process.hThread);
  log_print("lumokernel", zin::logger::LOG_DEBUG, "启动lumoupdate.exe成功!\r\n");
}

}  // namespace lumokernel
