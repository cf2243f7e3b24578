#include "xokernel/DataFolder.h"

#include <windows.h>
#include <shlobj.h>

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kPathBufferSize = 520;
volatile LONG g_major_version = -1;

std::string BuildDataFolder() {
  char app_data[MAX_PATH] = {0};
  if (!::SHGetSpecialFolderPathA(nullptr, app_data, CSIDL_APPDATA, FALSE))
    app_data[0] = '\0';
  return DataFolderFor(app_data);
}

}  // namespace

std::string DataFolderFor(const std::string& app_data) {
  return app_data + "\\Korvane Video\\Marlo";
}

// Never destroyed: the crash filter takes its file paths from it up to the
// very end of the process, after the static destructors have run.
const std::string& GetDataFolder() {
  static const std::string* const folder = new std::string(BuildDataFolder());
  return *folder;
}

std::string CopyDataFolder(const std::string& record) { return record; }

void GetDataFolderBuffer(char* buffer) {
  if (!buffer) return;
  memset(buffer, 0, kPathBufferSize);
  const std::string folder = CopyDataFolder(GetDataFolder());
  // Keeps a terminator even for a folder that fills the buffer.
  memcpy(buffer, folder.c_str(),
         folder.size() < kPathBufferSize ? folder.size() : kPathBufferSize - 1);
}

bool IsVistaOrLater() {
  LONG major = g_major_version;
  if (major < 0) {
    OSVERSIONINFOW info;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    major = ::GetVersionExW(&info) ? static_cast<LONG>(info.dwMajorVersion) : 6;
    ::InterlockedExchange(&g_major_version, major);
  }
  return major > 5;
}

std::string XoProfileFileName(const char* file, bool vista_or_later,
                              const std::string& data_folder) {
  const char* name = file ? file : "";
  if (!vista_or_later || strchr(name, '\\')) return name;
  // Not cut to fit a buffer: a cut path could name another file, while an
  // over-long one simply fails in the system's profile functions.
  return data_folder + "\\" + name;
}
