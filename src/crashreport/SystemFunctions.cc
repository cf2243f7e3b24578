/*
 * Binds functions of system libraries on first use and caches each address in a volatile global.
 * Bind returns the cached address if there is one; otherwise it loads the library from the system
 * directory, looks up the function and publishes the address with an interlocked exchange. The
 * wrappers turn a failed bind into FALSE with ERROR_PROC_NOT_FOUND.
 */
#include "crashreport/SystemFunctions.h"

#include "crashreport/SystemLibrary.h"

namespace {

// |*bound|, set on the first call by whichever thread gets there; threads
// that race bind the same function of the same library.
void* Bind(const wchar_t* library_name, const char* function, void* volatile* bound) {
  void* address = *bound;
  if (address) return address;
  HMODULE library = LoadSystemLibrary(library_name);
  if (!library) return nullptr;
  address = reinterpret_cast<void*>(::GetProcAddress(library, function));
  // The library is freed only when the function is missing from it; once an address is cached, its
  // library stays loaded.
  if (!address) {
    ::FreeLibrary(library);
    return nullptr;
  }
  ::InterlockedExchangePointer(const_cast<void**>(bound), address);
  return address;
}

void* volatile g_internet_set_option = nullptr;
void* volatile g_get_module_information = nullptr;

typedef BOOL(WINAPI* InternetSetOptionAFunction)(HINTERNET, DWORD, void*, DWORD);
typedef BOOL(WINAPI* GetModuleInformationFunction)(HANDLE, HMODULE, MODULEINFO*, DWORD);

InternetSetOptionAFunction InternetSetOptionA() {
  return reinterpret_cast<InternetSetOptionAFunction>(
      Bind(L"WININET.DLL", "InternetSetOptionA", &g_internet_set_option));
}

}  // namespace

BOOL SystemInternetSetOptionA(HINTERNET internet, DWORD option, void* buffer, DWORD length) {
  InternetSetOptionAFunction set_option = InternetSetOptionA();
  if (!set_option) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return set_option(internet, option, buffer, length);
}

// Only reads the cached pointer, so this call itself never loads anything.
bool SystemInternetOptionBound() { return g_internet_set_option != nullptr; }

void LoadSystemInternetOption() { InternetSetOptionA(); }

BOOL SystemGetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size) {
  GetModuleInformationFunction get_information = reinterpret_cast<GetModuleInformationFunction>(
      Bind(L"PSAPI.DLL", "GetModuleInformation", &g_get_module_information));
  if (!get_information) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return get_information(process, module, info, size);
}
