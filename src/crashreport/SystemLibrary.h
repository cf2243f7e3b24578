#ifndef CRASHREPORT_SYSTEMLIBRARY_H_
#define CRASHREPORT_SYSTEMLIBRARY_H_

#include <windows.h>

// Loads a library of the system by its full path in the system directory,
// so that a file of the same name beside the program is never loaded in
// its place. Null when the directory is unknown or the load fails.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The file name of |module| (null: the executable) into |size| characters,
// the terminator included, as GetModuleFileName gives it; where the system
// cuts a longer path without a terminator (Windows XP), the last character
// gives way to one. The length of the text, 0 when the call failed.
DWORD ReadModuleFileName(HMODULE module, char* path, DWORD size);
DWORD ReadModuleFileName(HMODULE module, wchar_t* path, DWORD size);

#endif  // CRASHREPORT_SYSTEMLIBRARY_H_
