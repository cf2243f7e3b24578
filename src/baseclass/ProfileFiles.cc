/*
 * Routes every INI read and write through one file-name resolution before calling the system's
 * private-profile functions, so the bare-name rule is applied in one place.
 */
#include "baseclass/ProfileFiles.h"

#include <string.h>

std::string ApplyBareNameRule(const char* file, const std::string& directory) {
  const char* name = file ? file : "";
  // Example: "a.ini" with directory "C:\X\" gives "C:\X\a.ini". A null file counts as an empty
  // name and yields the directory itself.
  if (strchr(name, '\\')) return name;
  return directory + name;
}

unsigned ReadConfigInt(const char* file, const char* section, const char* key) {
  // A missing key reads as 0, the default passed to the system.
  return ::GetPrivateProfileIntA(section, key, 0,
                                 ResolveProfileFileName(file).c_str());
}

DWORD ReadConfigString(const char* file, const char* section, const char* key,
                       const char* default_value, char* buffer, DWORD size) {
  return ::GetPrivateProfileStringA(section, key, default_value, buffer, size,
                                    ResolveProfileFileName(file).c_str());
}

BOOL WriteConfigString(const char* file, const char* section, const char* key,
                       const char* value) {
  return ::WritePrivateProfileStringA(section, key, value,
                                      ResolveProfileFileName(file).c_str());
}
