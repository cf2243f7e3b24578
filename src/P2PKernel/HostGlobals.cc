/*
 * Defines the host globals; the window stays null until created.
 */
#include "P2PKernel/HostGlobals.h"

HWND g_hwnd = nullptr;
std::wstring g_cmdline;
