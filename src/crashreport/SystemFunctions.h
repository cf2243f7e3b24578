#ifndef CRASHREPORT_SYSTEMFUNCTIONS_H_
#define CRASHREPORT_SYSTEMFUNCTIONS_H_

#include <windows.h>
#include <psapi.h>
#include <wininet.h>

// Functions of system libraries that the programs do not import: under
// Wine every library loaded at a program's start (with the libraries it
// brings) costs milliseconds of it, and these are needed only at the end
// of the process or on a crash. Each library is loaded from the system
// directory on the first call, on whatever thread, and stays to the end of
// the process. The functions fail (FALSE, last error ERROR_PROC_NOT_FOUND)
// when it cannot be loaded.

// WININET.DLL's InternetSetOptionA, for the proxy reset.
BOOL SystemInternetSetOptionA(HINTERNET internet, DWORD option, void* buffer, DWORD length);

// True once InternetSetOptionA is bound: calling it then loads nothing, so
// it takes no loader lock.
bool SystemInternetOptionBound();

// Loads WININET.DLL now, unless it is loaded already: the host calls it
// when it has nothing else to do, so that the proxy reset at the end of the
// process finds the library loaded.
void LoadSystemInternetOption();

// PSAPI.DLL's GetModuleInformation, for the crash report's module list.
BOOL SystemGetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size);

#endif  // CRASHREPORT_SYSTEMFUNCTIONS_H_
