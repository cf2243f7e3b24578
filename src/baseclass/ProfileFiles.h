#ifndef BASECLASS_PROFILEFILES_H_
#define BASECLASS_PROFILEFILES_H_

#include <windows.h>

#include <string>

// Every INI access of the host goes through these three. A file name
// without a backslash is resolved by the edition's rule (TesselClient: the
// configuration directory); a name with one is handed to the system as is.
// Names, sections, keys and values are ANSI text.
unsigned ReadConfigInt(const char* file, const char* section, const char* key);
// Accepts a null default (the system then uses an empty one). Returns the
// number of characters copied, as the system reports it.
DWORD ReadConfigString(const char* file, const char* section, const char* key,
                       const char* default_value, char* buffer, DWORD size);
BOOL WriteConfigString(const char* file, const char* section, const char* key,
                       const char* value);

// The edition's rule for the file name handed to the system.
std::string ResolveProfileFileName(const char* file);

// TesselClient's rule: a name without a backslash lies in |directory|
// (which ends in a backslash); "/" does not count as a separator.
std::string ApplyBareNameRule(const char* file, const std::string& directory);

#endif  // BASECLASS_PROFILEFILES_H_
