// Finds a running host's window by its title and posts one of its private
// messages to it. For people and scripts:
//
//   hostctl quit    [--title TesselClient] [--param 65518]   message 1271
//   hostctl restart [--title TesselClient]                   message 1274
//   hostctl find    [--title TesselClient]                   prints the window's process id
//   hostctl wait    [--title TesselClient] [--ms 10000]      waits for the window
//
// Exit code 0 on success, 1 when no such window exists, 2 for bad usage.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

const UINT kQuitMessage = WM_USER + 247;     // 1271
const UINT kRestartMessage = WM_USER + 250;  // 1274

int Usage() {
  fwprintf(stderr,
           L"usage: hostctl quit|restart|find|wait [--title T] [--param N] [--ms N]\n");
  return 2;
}

bool ParseNumber(const wchar_t* text, unsigned long long* value) {
  if (!text || !*text) return false;
  wchar_t* end = nullptr;
  *value = wcstoull(text, &end, 0);
  return end && *end == L'\0';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring command = argv[1];
  std::wstring title = L"TesselClient";
  unsigned long long param = 65518, wait_ms = 10000;
  for (int i = 2; i < argc; ++i) {
    const std::wstring option = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (option == L"--title" && value) {
      title = value;
    } else if (option == L"--param" && ParseNumber(value, &param)) {
    } else if (option == L"--ms" && ParseNumber(value, &wait_ms)) {
    } else {
      return Usage();
    }
    ++i;
  }

  HWND window = ::FindWindowW(nullptr, title.c_str());
  if (command == L"wait") {
    const DWORD start = ::GetTickCount();
    while (!window && ::GetTickCount() - start < wait_ms) {
      ::Sleep(50);
      window = ::FindWindowW(nullptr, title.c_str());
    }
    return window ? 0 : 1;
  }
  if (!window) {
    fwprintf(stderr, L"hostctl: no window titled \"%ls\"\n", title.c_str());
    return 1;
  }
  if (command == L"find") {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wprintf(L"%lu\n", pid);
    return 0;
  }
  BOOL posted = FALSE;
  if (command == L"quit") {
    posted = ::PostMessageW(window, kQuitMessage, static_cast<WPARAM>(param), 0);
  } else if (command == L"restart") {
    posted = ::PostMessageW(window, kRestartMessage, 0, 0);
  } else {
    return Usage();
  }
  return posted ? 0 : 1;
}
