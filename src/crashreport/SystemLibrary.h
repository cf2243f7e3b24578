#ifndef CRASHREPORT_SYSTEMLIBRARY_H_
#define CRASHREPORT_SYSTEMLIBRARY_H_

#include <windows.h>

// Loads a library of the system by its full path in the system directory,
// so that a file of the same name beside the program is never loaded in
// its place. Null when the directory is unknown or the load fails.
HMODULE LoadSystemLibrary(const wchar_t* name);

#endif  // CRASHREPORT_SYSTEMLIBRARY_H_
