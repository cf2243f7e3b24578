/*
 * Loads libraries by full paths in the system directory, and reads module file names so that the
 * text ends in a terminator even when cut.
 */
#include "crashreport/SystemLibrary.h"

#include <wchar.h>

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t path[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
  // GetSystemDirectoryW returns the needed size when the buffer is too small, so a length of
  // MAX_PATH or more is rejected.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const size_t name_length = wcslen(name);
  // Directory, backslash, name and terminator must fit in MAX_PATH: a 19-character directory with
  // a 9-character name needs 30.
  if (length + 1 + name_length >= MAX_PATH) return nullptr;
  path[length] = L'\\';
  wcscpy(path + length + 1, name);
  return ::LoadLibraryW(path);
}

namespace {

template <class Char, class Query>
DWORD ReadTerminated(Query query, HMODULE module, Char* path, DWORD size) {
  if (size == 0) return 0;
  DWORD length = query(module, path, size);
  // A result of size or more means the path was cut.
  if (length >= size) {
    length = size - 1;
    path[length] = 0;
  }
  return length;
}

}  // namespace

DWORD ReadModuleFileName(HMODULE module, char* path, DWORD size) {
  return ReadTerminated(&::GetModuleFileNameA, module, path, size);
}

DWORD ReadModuleFileName(HMODULE module, wchar_t* path, DWORD size) {
  return ReadTerminated(&::GetModuleFileNameW, module, path, size);
}
