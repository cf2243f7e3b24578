#include "crashreport/SystemLibrary.h"

#include <wchar.h>

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t path[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const size_t name_length = wcslen(name);
  if (length + 1 + name_length >= MAX_PATH) return nullptr;
  path[length] = L'\\';
  wcscpy(path + length + 1, name);
  return ::LoadLibraryW(path);
}
