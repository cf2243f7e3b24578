/*
 * Keeps the program directory in a heap string that is swapped in and out under an optional lock,
 * and checks whether a file exists relative to a directory. The lock is used only after
 * CreateModuleDirLock has run; before that, and after DeleteModuleDirLock, writes and reads of the
 * record are not guarded. InitModuleDir and ReleaseModuleDir both go through the same exchange and
 * delete whatever record they replace.
 */
#include "baseclass/ModuleDir.h"

#include <windows.h>

#include <algorithm>

#include "base/lock.h"

namespace {

base::Lock* g_module_dir_lock = nullptr;
std::string* g_module_dir = nullptr;

}  // namespace

// "C:\App\run.exe" gives "C:\App"; a path without a backslash comes back whole.
std::string DirectoryOfPath(const std::string& path) {
  const size_t backslash = path.rfind('\\');
  return backslash == std::string::npos ? path : path.substr(0, backslash);
}

void CreateModuleDirLock() {
  if (!g_module_dir_lock) g_module_dir_lock = new base::Lock();
}

void DeleteModuleDirLock() {
  delete g_module_dir_lock;
  g_module_dir_lock = nullptr;
}

namespace {

// Puts |record| in place of the current record and returns the old one.
std::string* ExchangeRecord(std::string* record) {
  // A reader holding the lock copies either the old record or the new one; the old record is
  // deleted only after it has left the shared pointer.
  if (g_module_dir_lock) {
    base::AutoLock hold(*g_module_dir_lock);
    std::swap(record, g_module_dir);
  } else {
    std::swap(record, g_module_dir);
  }
  return record;
}

}  // namespace

void InitModuleDir() {
  char path[MAX_PATH + 1] = {0};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path that does not fit is cut by the system; it is kept as given.
  path[std::min<DWORD>(length, MAX_PATH)] = '\0';
  delete ExchangeRecord(new std::string(length ? DirectoryOfPath(path) : ""));
}

void ReleaseModuleDir() { delete ExchangeRecord(nullptr); }

std::string GetModuleDir() {
  if (!g_module_dir_lock) return g_module_dir ? *g_module_dir : std::string();
  base::AutoLock hold(*g_module_dir_lock);
  return g_module_dir ? *g_module_dir : std::string();
}

namespace zin {

CZuFile::CZuFile(const char* directory) {
  if (directory) {
    directory_ = directory;
  } else {
    directory_ = EditionDefaultFileDirectory();
  }
}

CZuFile::~CZuFile() {}

bool CZuFile::IsFileExist(const char* name) const {
  std::string path = name ? name : "";
  std::replace(path.begin(), path.end(), '/', '\\');
  // Example: "a.ini" in directory "C:\App" becomes "C:\App\a.ini".
  if (path.find('\\') == std::string::npos) path = directory_ + "\\" + path;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zin
