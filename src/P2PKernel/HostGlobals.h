#ifndef P2PKERNEL_HOSTGLOBALS_H_
#define P2PKERNEL_HOSTGLOBALS_H_

#include <windows.h>

#include <string>

// Written by the program entry on the main thread before the kernel engine
// starts, and only read afterwards (by the load task on the kernel thread).

// The main window; the network module is given it. Null until created.
extern HWND g_hwnd;
// The command line without the program name; handed to the network module
// under "ba_cmd" when it is not empty.
extern std::wstring g_cmdline;

#endif  // P2PKERNEL_HOSTGLOBALS_H_
