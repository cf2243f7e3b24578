#ifndef P2PKERNEL_HOSTMAIN_H_
#define P2PKERNEL_HOSTMAIN_H_

#include <windows.h>

#include <string>

// The private messages of the main window.
const UINT kQuitMessage = WM_USER + 247;     // 1271, with kQuitParameter
const UINT kRestartMessage = WM_USER + 250;  // 1274, TesselClient only
const WPARAM kQuitParameter = 0xFFEE;        // 65518

// What an edition of the host chooses for its process shell.
struct HostEdition {
  const char* mutex_name;
  // Whether start-up goes on although the mutex already exists.
  bool (*check_running_instance)();
  // "show_windows" from the edition's "p2pnetwork.ini".
  unsigned (*read_show_windows)();
  // The hand-over; null when the edition has none.
  bool (*check_hand_over)(const wchar_t* command_line);
  // Whether message 1274 restarts the engine.
  bool restarts_on_message;
};

// Supplied by the edition linked into the program.
extern const HostEdition kHostEdition;

extern HINSTANCE g_hInstance;
extern int g_show_window;
extern wchar_t g_title[100];
extern wchar_t g_window_class[100];

// The whole life of the program; returns its exit code.
int KernelHostMain(HINSTANCE instance, const wchar_t* command_line, int show_command);
void RegisterMainWindowClass(HINSTANCE instance);
bool CreateMainWindow(HINSTANCE instance, int show_command);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The class name: the stem followed by the seconds since 1970 taken as a
// signed 32-bit number, cut so that the whole fits |capacity| characters
// with the terminator.
std::wstring MakeWindowClassName(const wchar_t* stem, long long seconds_since_1970,
                                 size_t capacity);

// Starts the socket library, version 2.2. On failure: the error box, the
// socket clean-up and the end of the process with exit code 0.
void InitNetwork();

#endif  // P2PKERNEL_HOSTMAIN_H_
