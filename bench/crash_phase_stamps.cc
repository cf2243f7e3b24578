// The crash benchmark's marker of the crash phases, linked into its build of
// TesselClient in place of the programs' empty one: each phase keeps the
// performance counter at its first mark, in memory; the last phase writes
// them to "<program path>.phases", one "<phase> <counter>" line each, after
// a "frequency <counts per second>" line. The counter is the system's, so
// the benchmark can set these times beside its own.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "crashreport/CrashPhase.h"

namespace {

const int kPhases = kCrashPhaseFinished + 1;
LONGLONG g_stamps[kPhases];

void WriteStamps() {
  wchar_t path[MAX_PATH + 16] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  wcscat(path, L".phases");
  char text[64 * (kPhases + 1)];
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  int used = snprintf(text, sizeof(text), "frequency %lld\n", frequency.QuadPart);
  for (int phase = 0; phase < kPhases; ++phase) {
    if (g_stamps[phase] == 0) continue;
    used += snprintf(text + used, sizeof(text) - used, "%d %lld\n", phase, g_stamps[phase]);
  }
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, text, static_cast<DWORD>(used), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

void MarkCrashPhase(CrashPhase phase) {
  if (phase < 0 || phase >= kPhases || g_stamps[phase] != 0) return;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  g_stamps[phase] = now.QuadPart;
  if (phase == kCrashPhaseFinished) WriteStamps();
}
