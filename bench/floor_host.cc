// The floor for the start-up benchmark: the least a host can do. It creates
// a hidden window, loads "TesselClientNet.dll" from its own folder, calls
// its start entry, and ends on message 1271 with 65518. With the command
// line "wake" a second thread also wakes once a second, as a host's engine
// does: the floor for idle CPU time.
#include <windows.h>

namespace {

DWORD WINAPI WakeEverySecond(void*) {
  for (;;) ::Sleep(1000);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER + 247 && wparam == 0xFFEE) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"FloorHost";
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowExW(0, L"FloorHost", L"FloorHost", WS_OVERLAPPEDWINDOW, 0, 0,
                                  100, 100, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  wchar_t path[MAX_PATH] = {0};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) return 2;
  lstrcpyW(slash + 1, L"TesselClientNet.dll");
  HMODULE module = ::LoadLibraryW(path);
  if (!module) return 3;
  typedef int(__cdecl * StartFn)(void);
  StartFn start = reinterpret_cast<StartFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "TESSEL_StartModule")));
  if (!start) return 4;
  start();
  if (command_line && lstrcmpW(command_line, L"wake") == 0) {
    HANDLE thread = ::CreateThread(nullptr, 0, &WakeEverySecond, nullptr, 0, nullptr);
    if (!thread) return 5;
    ::CloseHandle(thread);
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
