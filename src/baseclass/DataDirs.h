#ifndef BASECLASS_DATADIRS_H_
#define BASECLASS_DATADIRS_H_

#include <windows.h>

#include <string>

// TesselClient's per-machine directories, each computed once per process on
// first use (thread-safe: the crash filter may be the first caller, on any
// thread), kept to the very end of the process (the crash filter reads them
// until then) and returned as a copy. All but the drive end in a backslash.
std::string GetConfigDir();       // product data directory + "Config\"
std::string GetDataDir();         // product data directory + "Data\"
std::string GetProductDataDir();  // public data root + "Korvane\KorvaneTessel\"
std::string GetPublicDataRoot();  // drive + "\Users\Public\" or the XP form
std::string GetSystemDrive();     // "C:" style, from the Windows directory
int GetOSVersionCode();

// The pure rules behind them.
// |windows_dir| is null when the system query failed.
std::string SystemDriveFromWindowsDir(const char* windows_dir);
// |version_known| is false when no version block could be allocated.
int OSVersionCodeFor(bool nt, bool version_known, DWORD major, DWORD minor);
// "\Users\Public\" for codes 9, 11, 12 and 13, else the All Users form.
const char* PublicDataRootSuffix(int version_code);

#endif  // BASECLASS_DATADIRS_H_
