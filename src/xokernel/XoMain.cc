// XoKernel's program entry and the order of its static start-up: that of
// TesselClient without the program-directory record.
#include <windows.h>

#include "P2PKernel/HostMain.h"
#include "P2PKernel/StaticStartup.h"
#include "base/at_exit.h"
#include "crashreport/UnhandledException.h"

namespace {
startup_steps::EngineReleaseStep g_engine_release_step;
}  // namespace

base::AtExitManager g_at_exit_manager;

namespace {
startup_steps::NetworkStartStep g_network_start_step;
CrashHandlerStartupStep g_crash_handler_step;
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line,
                    int show_command) {
  return KernelHostMain(instance, command_line, show_command);
}
