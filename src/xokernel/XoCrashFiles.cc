// XoKernel's crash files: in the data folder, and the crash notice switch
// beside the executable.
#include <windows.h>

#include "baseclass/TextConvert.h"
#include "crashreport/CrashFiles.h"
#include "crashreport/SystemLibrary.h"
#include "xokernel/CrashFolder.h"
#include "xokernel/DataFolder.h"

namespace {

// The executable's path, at most 259 characters; "" when the system call
// fails.
std::string ExecutablePath() {
  char path[MAX_PATH] = {0};
  const DWORD length = ReadModuleFileName(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

}  // namespace

std::string CrashFolderFor(const std::string& data_folder, const std::string& exe_path) {
  if (!data_folder.empty()) return data_folder;
  const size_t backslash = exe_path.rfind('\\');
  return backslash == std::string::npos ? std::string() : exe_path.substr(0, backslash);
}

std::string CrashNoticeProfileFor(const std::string& exe_path) {
  return exe_path.substr(0, exe_path.rfind('\\')) + "\\p2pnetwork.ini";
}

std::string GetCrashFolder() {
  return CrashFolderFor(CopyDataFolder(GetDataFolder()), ExecutablePath());
}

std::wstring CrashDumpPath() { return AnsiToWide(GetCrashFolder()) + L"\\kernel.dmp"; }

// A path: the profile functions hand it to the system unchanged.
std::string CrashExceptionProfile() { return GetCrashFolder() + "\\exception.ini"; }

std::string CrashReportPath() { return GetCrashFolder() + "\\kernelerr.dat"; }

int IsCrashNoticeEnabled() {
  return static_cast<int>(::GetPrivateProfileIntA(
      "Debug", "pop_errorbox", 0, CrashNoticeProfileFor(ExecutablePath()).c_str()));
}
