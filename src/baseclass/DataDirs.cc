/*
 * Derives the per-machine directories from the system's Windows directory and version number. Pure
 * rules (drive from a directory string, a version code from platform and version numbers, a path
 * suffix from a code) are kept apart from the system queries that feed them, so they can be tried
 * with made-up inputs. Each directory builds on the one before it: drive, then public data root,
 * then product directory, then its Config and Data subfolders. Each is computed on first call and
 * never freed.
 */
#include "baseclass/DataDirs.h"

#include <stdlib.h>
#include <string.h>

// The drive is everything before the first backslash, so "D:\Windows" gives "D:"; a null or empty
// directory, or one that starts with a backslash, falls back to "C:".
std::string SystemDriveFromWindowsDir(const char* windows_dir) {
  std::string drive;
  if (windows_dir) {
    const char* backslash = strchr(windows_dir, '\\');
    drive = backslash ? std::string(windows_dir, backslash) : std::string(windows_dir);
  }
  return drive.empty() ? "C:" : drive;
}

// A non-NT system below major version 4 gives 0, and NT without a readable version gives 1.
// Otherwise a listed major/minor pair picks the code, e.g. NT 6.1 gives 11. Any unlisted pair
// falls back to 2 on non-NT and 1 on NT.
int OSVersionCodeFor(bool nt, bool version_known, DWORD major, DWORD minor) {
  if (!nt) {
    if (major < 4) return 0;
    if (!version_known) return 2;
    if (major == 4 && minor == 10) return 3;
    if (major == 4 && minor == 90) return 4;
    return 2;
  }
  if (!version_known) return 1;
  if (major == 4) return 5;
  if (major == 5 && minor == 0) return 6;
  if (major == 5 && minor == 1) return 7;
  if (major == 5 && minor == 2) return 8;
  if (major == 6 && minor == 0) return 9;
  if (major == 6 && minor == 1) return 11;
  if (major == 6 && minor == 2) return 12;
  if (major == 6 && minor == 3) return 13;
  return 1;
}

const char* PublicDataRootSuffix(int version_code) {
  switch (version_code) {
    case 9:
    case 11:
    case 12:
    case 13:
      return "\\Users\\Public\\";
    default:
      return "\\Documents and Settings\\All Users\\Application Data\\";
  }
}

namespace {

std::string ComputeSystemDrive() {
  char windows_dir[512] = {0};
  // GetWindowsDirectoryA returns 0 on failure, and that is passed on as a null directory.
  const UINT length = ::GetWindowsDirectoryA(windows_dir, sizeof(windows_dir));
  return SystemDriveFromWindowsDir(length ? windows_dir : nullptr);
}

int ComputeOSVersionCode() {
  const DWORD version = ::GetVersion();
  // GetVersion sets the high bit of its result on non-NT systems; the low byte of its low word is
  // the major version.
  const bool nt = (version & 0x80000000u) == 0;
  const DWORD platform_major = LOBYTE(LOWORD(version));
  if (!nt && platform_major < 4) return 0;
  // The wide version record (276 bytes); its query result is not examined,
  // so a failed query reads as version 0.0.
  OSVERSIONINFOW* info =
      static_cast<OSVERSIONINFOW*>(calloc(1, sizeof(OSVERSIONINFOW)));
  if (!info) return OSVersionCodeFor(nt, false, 0, 0);
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  ::GetVersionExW(info);
  const int code =
      OSVersionCodeFor(nt, true, info->dwMajorVersion, info->dwMinorVersion);
  free(info);
  return code;
}

// Each value is built once, thread-safely, on first use (a function-local
// static) and never destroyed: the crash filter reads them up to the very
// end of the process, after the static destructors have run.
const std::string& SystemDrive() {
  static const std::string* const drive = new std::string(ComputeSystemDrive());
  return *drive;
}

const std::string& PublicDataRoot() {
  static const std::string* const root =
      new std::string(SystemDrive() + PublicDataRootSuffix(GetOSVersionCode()));
  return *root;
}

const std::string& ProductDataDir() {
  static const std::string* const dir =
      new std::string(PublicDataRoot() + "Korvane\\KorvaneTessel\\");
  return *dir;
}

}  // namespace

int GetOSVersionCode() {
  static const int code = ComputeOSVersionCode();
  return code;
}

std::string GetSystemDrive() { return SystemDrive(); }
std::string GetPublicDataRoot() { return PublicDataRoot(); }
std::string GetProductDataDir() { return ProductDataDir(); }

std::string GetConfigDir() {
  static const std::string* const dir = new std::string(ProductDataDir() + "Config\\");
  return *dir;
}

std::string GetDataDir() {
  static const std::string* const dir = new std::string(ProductDataDir() + "Data\\");
  return *dir;
}
