// TesselClient's start, end and idle cost under Wine, beside the floor: a
// program that only makes a hidden window, loads the same module and calls
// its start entry (bench/floor_host.cc).
//
//   startup_bench [--rounds N] [--idle SECONDS]
//
// Per round and program: launch to the module's start entry (seen in its
// journal), and message 1271 to the end of the process. Then both programs
// idle side by side for --idle seconds and their CPU time is read.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::NowMs;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDir;
using testing_support::Widen;

struct Program {
  const char* label;
  const char* built;      // in the build's bin folder
  const wchar_t* title;   // of its window
  std::string folder;
};

bool Install(Program* program, const ScopedTempDir& temp) {
  program->folder = temp.path() + program->label;
  ::CreateDirectoryA(program->folder.c_str(), nullptr);
  return ::CopyFileA((ExeDir() + program->built).c_str(),
                     (program->folder + "\\" + program->built).c_str(), FALSE) &&
         ::CopyFileA((ExeDir() + "netmod_demo.dll").c_str(),
                     (program->folder + "\\TesselClientNet.dll").c_str(), FALSE);
}

bool Started(const Program& program) {
  return ReadFileBytes(program.folder + "\\TesselClientNet.dll.journal").find("StartModule") !=
         std::string::npos;
}

struct Sample {
  double start_ms;
  double end_ms;
};

bool RunOnce(const Program& program, Sample* sample) {
  ::DeleteFileA((program.folder + "\\TesselClientNet.dll.journal").c_str());
  ChildProcess child;
  const double launched = NowMs();
  if (!child.Start(Widen(program.folder + "\\" + program.built), L"")) return false;
  while (!Started(program)) {
    if (NowMs() - launched > 30000) return false;
    ::Sleep(0);
  }
  sample->start_ms = NowMs() - launched;
  HWND window = nullptr;
  while (!(window = ::FindWindowW(nullptr, program.title))) ::Sleep(1);
  const double posted = NowMs();
  ::PostMessageW(window, WM_USER + 247, 0xFFEE, 0);
  if (child.Wait(30000) != 0) return false;
  sample->end_ms = NowMs() - posted;
  return true;
}

void Print(const char* label, const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  printf("%-13s %-28s min %8.1f  median %8.1f  max %8.1f ms\n", label, what, values.front(),
         values[values.size() / 2], values.back());
}

double CpuMs(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return (k.QuadPart + u.QuadPart) / 10000.0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10, idle_seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--idle") idle_seconds = atoi(argv[i + 1]);
  }
  ScopedTempDir temp;
  Program programs[] = {{"TesselClient", "TesselClient.exe", L"TesselClient", ""},
                        {"floor", "floor_host.exe", L"FloorHost", ""}};
  for (Program& p : programs)
    if (!Install(&p, temp)) {
      fprintf(stderr, "cannot install %s\n", p.label);
      return 1;
    }

  std::vector<Sample> samples[2];
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 2; ++i) {  // interleaved, so both see the same machine
      Sample sample;
      if (!RunOnce(programs[i], &sample)) {
        fprintf(stderr, "%s: round %d failed\n", programs[i].label, round);
        return 1;
      }
      samples[i].push_back(sample);
    }
  }
  printf("%d rounds each, interleaved\n", rounds);
  for (int i = 0; i < 2; ++i) {
    std::vector<double> starts, ends;
    for (const Sample& s : samples[i]) {
      starts.push_back(s.start_ms);
      ends.push_back(s.end_ms);
    }
    Print(programs[i].label, "launch to start entry", starts);
    Print(programs[i].label, "1271 to end of process", ends);
  }

  // Idle: both at once, each from its start entry on.
  ChildProcess children[2];
  HANDLE queries[2];
  for (int i = 0; i < 2; ++i) {
    ::DeleteFileA((programs[i].folder + "\\TesselClientNet.dll.journal").c_str());
    children[i].Start(Widen(programs[i].folder + "\\" + programs[i].built), L"");
    while (!Started(programs[i])) ::Sleep(10);
    queries[i] = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, children[i].id());
  }
  double before[2] = {CpuMs(queries[0]), CpuMs(queries[1])};
  ::Sleep(idle_seconds * 1000);
  for (int i = 0; i < 2; ++i) {
    printf("%-13s CPU over %d s idle: %.1f ms\n", programs[i].label, idle_seconds,
           CpuMs(queries[i]) - before[i]);
    ::PostMessageW(::FindWindowW(nullptr, programs[i].title), WM_USER + 247, 0xFFEE, 0);
    children[i].Wait(30000);
    ::CloseHandle(queries[i]);
  }
  return 0;
}
