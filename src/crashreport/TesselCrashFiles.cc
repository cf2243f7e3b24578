// TesselClient's crash files: all in the configuration directory.
#include "baseclass/DataDirs.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/TextConvert.h"
#include "crashreport/CrashFiles.h"

// The ANSI configuration directory is converted to wide text before the dump's file name is
// appended.
std::wstring CrashDumpPath() { return AnsiToWide(GetConfigDir()) + L"kernel.dmp"; }

std::string CrashExceptionProfile() { return "exception.ini"; }

std::string CrashReportPath() { return GetConfigDir() + "kernelerr.dat"; }

// Decides whether WriteMiniDump shows the crash notice box.
int IsCrashNoticeEnabled() {
  return static_cast<int>(ReadConfigInt("p2pnetwork.ini", "Debug", "pop_errorbox"));
}
