// TesselClient's crash path under Wine, in rounds of three runs whose order
// turns from round to round:
//   crash   TesselClient as shipped: from the fault (the test module's
//           journal line just before it faults on the kernel thread) to the
//           end of the process with all crash files written;
//   alone   a minidump of the same program, running, written from outside;
//   phases  the crash again with TesselClient built with the phase marker
//           (bench/crash_phase_stamps.cc): where the time goes inside the
//           process.
// Prints each round, then the medians, the ratio crash / alone per round
// with its median, the report's and the dump's size, and the machine's
// load average before and after.
//
//   crash_bench [--rounds N]
#include <windows.h>
#include <dbghelp.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "bench_util.h"
#include "crashreport/CrashPhase.h"
#include "support/child_process.h"
#include "support/test_util.h"

namespace {

using bench::LoadAverage;
using bench::Median;
using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::ReadFileBytes;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::Widen;

double g_counts_per_ms = 0;

LONGLONG Counter() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Ms(LONGLONG from, LONGLONG to) { return (to - from) / g_counts_per_ms; }

void PrintSpread(const char* what, std::vector<double> values, const char* unit, int digits = 1) {
  std::sort(values.begin(), values.end());
  printf("%-40s min %9.*f  median %9.*f  max %9.*f %s\n", what, digits, values.front(), digits,
         Median(values), digits, values.back(), unit);
}

void MakeConfigDir() {
  std::string path = GetPublicDataRoot();
  for (const char* part : {"Korvane", "KorvaneTessel", "Config"}) {
    path += std::string(part) + "\\";
    ::CreateDirectoryA(path.c_str(), nullptr);
  }
}

// A folder with |program| as TesselClient.exe and the test module beside it.
struct Install {
  Install(const std::string& folder, const char* program) : folder(folder) {
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ::CopyFileA((ExeDir() + program).c_str(), exe().c_str(), FALSE);
    ::CopyFileA((ExeDir() + "netmod_demo.dll").c_str(), (folder + "\\TesselClientNet.dll").c_str(),
                FALSE);
  }
  std::string exe() const { return folder + "\\TesselClient.exe"; }
  std::string journal() const { return folder + "\\TesselClientNet.dll.journal"; }
  std::string folder;
};

// One crash: the counter when the module's journal says it faults, and
// when the process has ended. False when the crash did not end the
// process as a write fault.
bool Crash(const Install& install, LONGLONG* faulted, LONGLONG* ended) {
  ::DeleteFileA(install.journal().c_str());
  ScopedEnvironment environment;
  environment.Set(L"TESSEL_MODULE_SCRIPT", L"StartModule=av-write");
  ChildProcess host;
  if (!host.Start(Widen(install.exe()), L"x")) return false;
  while (ReadFileBytes(install.journal()).find(" fault ") == std::string::npos) ::Sleep(1);
  *faulted = Counter();
  const DWORD code = host.Wait(300000);
  *ended = Counter();
  return code == EXCEPTION_ACCESS_VIOLATION;
}

// A minidump of the running program, written from outside, in ms.
double DumpAlone(const Install& install, const std::string& dump_path, double* bytes) {
  ::DeleteFileA(install.journal().c_str());
  ChildProcess host;
  if (!host.Start(Widen(install.exe()), L"x")) return -1;
  while (ReadFileBytes(install.journal()).find("StartModule") == std::string::npos) ::Sleep(1);
  HANDLE process = ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, host.id());
  HANDLE file = ::CreateFileA(dump_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  const LONGLONG began = Counter();
  ::MiniDumpWriteDump(process, host.id(), file, MiniDumpNormal, nullptr, nullptr, nullptr);
  const double ms = Ms(began, Counter());
  ::CloseHandle(file);
  ::CloseHandle(process);
  *bytes = static_cast<double>(ReadFileBytes(dump_path).size());
  host.Terminate();
  return ms;
}

// The split of one crash of the phase-marking build.
struct Split {
  double to_filter;    // fault, as the journal shows it, to the filter's entry
  double lock;         // proxy reset and crash lock
  double symbols;      // symbol library's binding and initialisation
  double dump;         // "kernel.dmp"
  double walk;         // call stack and symbol clean-up
  double files;        // the rest of the first entry: statistics, report, gzip, files
  double to_end;       // the filter's return to the end of the process
  double total;        // fault to end
};

// Reads "<program>.phases"; false when a phase is missing.
bool ReadSplit(const Install& install, LONGLONG faulted, LONGLONG ended, Split* split) {
  const std::string text = ReadFileBytes(install.exe() + ".phases");
  LONGLONG stamp[kCrashPhaseFinished + 1] = {};
  long long frequency = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    int phase = 0;
    long long value = 0;
    if (sscanf(line.c_str(), "frequency %lld", &frequency) == 1) continue;
    if (sscanf(line.c_str(), "%d %lld", &phase, &value) == 2 && phase >= 0 &&
        phase <= kCrashPhaseFinished) {
      stamp[phase] = value;
    }
  }
  for (LONGLONG value : stamp) {
    if (value == 0) return false;
  }
  auto span = [&](CrashPhase from, CrashPhase to) { return Ms(stamp[from], stamp[to]); };
  split->to_filter = Ms(faulted, stamp[kCrashPhaseEntered]);
  split->lock = span(kCrashPhaseEntered, kCrashPhaseLocked);
  split->symbols = span(kCrashPhaseSymbolsBegin, kCrashPhaseSymbolsEnd);
  split->dump = span(kCrashPhaseDumpBegin, kCrashPhaseDumpEnd);
  split->walk = span(kCrashPhaseWalkBegin, kCrashPhaseWalkEnd);
  split->files = span(kCrashPhaseLocked, kCrashPhaseFinished) - split->symbols - split->dump -
                 split->walk;
  split->to_end = Ms(stamp[kCrashPhaseFinished], ended);
  split->total = Ms(faulted, ended);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = atoi(argv[2]);
  if (rounds < 1) return 2;
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  g_counts_per_ms = frequency.QuadPart / 1000.0;

  MakeConfigDir();
  ScopedTempDir temp;
  const Install shipped(temp.path() + "host", "TesselClient.exe");
  const Install marked(temp.path() + "phases", "tesselclient_phases.exe");
  const std::string report = GetConfigDir() + "kernelerr.dat";
  const std::string dump_path = temp.path() + "alone.dmp";

  const std::string load_before = LoadAverage();
  std::vector<double> crash_ms, alone_ms, ratio, report_bytes, dump_bytes;
  std::vector<Split> splits;
  printf("round  crash ms  alone ms  ratio | to filter  lock  symbols   dump    walk  files  to end  total (phases build, ms) | load\n");
  for (int round = 0; round < rounds; ++round) {
    double crash = 0, alone = 0, bytes = 0;
    Split split = {};
    for (int step = 0; step < 3; ++step) {
      LONGLONG faulted = 0, ended = 0;
      switch ((round + step) % 3) {
        case 0:
          if (!Crash(shipped, &faulted, &ended)) {
            fprintf(stderr, "round %d: the crash did not end the process as expected\n", round);
            return 1;
          }
          crash = Ms(faulted, ended);
          report_bytes.push_back(static_cast<double>(ReadFileBytes(report).size()));
          break;
        case 1:
          alone = DumpAlone(shipped, dump_path, &bytes);
          if (alone < 0) return 1;
          dump_bytes.push_back(bytes);
          break;
        case 2:
          if (!Crash(marked, &faulted, &ended) || !ReadSplit(marked, faulted, ended, &split)) {
            fprintf(stderr, "round %d: the phase-marking build gave no split\n", round);
            return 1;
          }
          break;
      }
    }
    crash_ms.push_back(crash);
    alone_ms.push_back(alone);
    ratio.push_back(crash / alone);
    splits.push_back(split);
    printf("%5d %9.1f %9.1f %6.2f | %9.1f %5.1f %8.1f %6.1f %7.1f %6.1f %7.1f %6.1f | %s\n", round,
           crash, alone, crash / alone, split.to_filter, split.lock, split.symbols, split.dump,
           split.walk, split.files, split.to_end, split.total, LoadAverage().c_str());
    fflush(stdout);
  }

  printf("\n%d rounds; load average (1, 5, 15 min) before %s, after %s\n", rounds,
         load_before.c_str(), LoadAverage().c_str());
  PrintSpread("fault to end of process, all files", crash_ms, "ms");
  PrintSpread("minidump alone", alone_ms, "ms");
  PrintSpread("ratio crash / minidump alone", ratio, "", 2);
  printf("in-process split (phases build), medians:\n");
  const struct {
    const char* what;
    double Split::*field;
  } parts[] = {
      {"  fault (as seen outside) to the filter", &Split::to_filter},
      {"  proxy reset and crash lock", &Split::lock},
      {"  minidump", &Split::dump},
      {"  symbol initialisation", &Split::symbols},
      {"  walk (with symbol clean-up)", &Split::walk},
      {"  files (statistics, report, gzip)", &Split::files},
      {"  filter's return to end of process", &Split::to_end},
      {"  fault to end of process", &Split::total},
  };
  for (const auto& part : parts) {
    std::vector<double> values;
    for (const Split& split : splits) values.push_back(split.*part.field);
    PrintSpread(part.what, values, "ms");
  }
  PrintSpread("kernelerr.dat (gzip member)", report_bytes, "bytes");
  PrintSpread("minidump alone's size", dump_bytes, "bytes");
  return 0;
}
