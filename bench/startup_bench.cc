// The hosts' start, end and idle cost under Wine, beside the floor: a
// program that only makes a hidden window, loads the same module and calls
// its start entry (bench/floor_host.cc).
//
//   startup_bench [--rounds N] [--settle MS] [--idle SECONDS]
//
// Per round and program: launch to the module's start entry (seen in its
// journal), and message 1271 to the end of the process, posted --settle ms
// after the start entry (default 1500: a host that has finished starting;
// the hosts load the proxy reset's library a second after their start, so
// an earlier quit loads it on its way out). The programs take turns within
// a round, in an order that rotates from round to round, and each host's
// figure is divided by the floor's of the same round. Then all programs
// run side by side and their CPU time is read at the start entry, --settle
// ms later and after --idle seconds more.
//
// The benchmark keeps a hidden window of its own for the whole run: Wine
// starts its desktop process for the first window of the prefix and ends it
// when the last one goes, and without a window here the first rounds (or
// every round) would carry that start.
//
// CPU time comes from Linux (/proc through Wine's drive Z:): Wine's
// GetProcessTimes reports nothing for another process. It is the sum of
// the run times of the threads of the program's Wine process, not counting
// what the Wine server does on its behalf.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/child_process.h"
#include "support/test_util.h"

namespace {

using bench::LoadAverage;
using bench::Median;
using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::NowMs;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDir;
using testing_support::Widen;

struct Program {
  const char* label;
  const char* built;         // in the build's bin folder
  const char* module_built;  // the test module it loads, in the bin folder
  const char* module_name;   // ... installed under this name beside it
  const wchar_t* title;      // of its window
  std::string folder;

  std::string exe() const { return folder + "\\" + built; }
  std::string journal() const { return folder + "\\" + module_name + ".journal"; }
};

bool Install(Program* program, const ScopedTempDir& temp) {
  program->folder = temp.path() + program->label;
  ::CreateDirectoryA(program->folder.c_str(), nullptr);
  return ::CopyFileA((ExeDir() + program->built).c_str(), program->exe().c_str(), FALSE) &&
         ::CopyFileA((ExeDir() + program->module_built).c_str(),
                     (program->folder + "\\" + program->module_name).c_str(), FALSE);
}

bool Started(const Program& program) {
  return ReadFileBytes(program.journal()).find("StartModule") != std::string::npos;
}

// The journal is read again when the program's folder changes, and at
// least every 10 ms: reading it in a tight loop would keep the Wine server,
// which every program of the prefix shares, busy with the benchmark while
// the program starts.
bool StartAndWaitForModule(const Program& program, const wchar_t* arguments,
                           ChildProcess* child, double* launch_ms) {
  ::DeleteFileA(program.journal().c_str());
  HANDLE change = ::FindFirstChangeNotificationA(
      program.folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                         FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE) return false;
  const double launched = NowMs();
  bool started = child->Start(Widen(program.exe()), arguments);
  while (started && !Started(program)) {
    if (NowMs() - launched > 30000) {
      fprintf(stderr, "%s: no start entry after 30 s; the program %s\n", program.label,
              child->IsRunning() ? "still runs" : "has ended");
      started = false;
    } else if (::WaitForSingleObject(change, 10) == WAIT_OBJECT_0) {
      ::FindNextChangeNotification(change);
    }
  }
  *launch_ms = NowMs() - launched;
  ::FindCloseChangeNotification(change);
  return started;
}

struct Sample {
  double start_ms;
  double end_ms;
};

bool RunOnce(const Program& program, int settle_ms, Sample* sample) {
  ChildProcess child;
  if (!StartAndWaitForModule(program, L"", &child, &sample->start_ms)) return false;
  ::Sleep(settle_ms);
  HWND window = nullptr;
  while (!(window = ::FindWindowW(nullptr, program.title))) ::Sleep(1);
  const double posted = NowMs();
  ::PostMessageW(window, WM_USER + 247, 0xFFEE, 0);
  if (child.Wait(30000) != 0) return false;
  sample->end_ms = NowMs() - posted;
  return true;
}

void PrintSpread(const char* label, const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  printf("%-13s %-24s min %7.1f  median %7.1f  max %7.1f ms\n", label, what, values.front(),
         Median(values), values.back());
}

// The Linux side, through Wine's drive Z:.
std::string LinuxFile(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return ReadFileBytes(windows);
}

std::vector<std::string> Entries(const std::string& linux_dir) {
  std::vector<std::string> names;
  std::string pattern = "Z:" + linux_dir + "/*";
  std::replace(pattern.begin(), pattern.end(), '/', '\\');
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.cFileName[0] >= '0' && found.cFileName[0] <= '9') names.push_back(found.cFileName);
  } while (::FindNextFileA(find, &found));
  ::FindClose(find);
  return names;
}

// The Linux process whose command line names |exe|: Wine shows a program's
// Windows path there. Zero when there is none.
int LinuxPidOf(const std::string& exe) {
  std::string wanted = exe;
  CharLowerBuffA(&wanted[0], static_cast<DWORD>(wanted.size()));
  for (const std::string& pid : Entries("/proc")) {
    std::string command = LinuxFile("/proc/" + pid + "/cmdline");
    if (command.empty()) continue;
    CharLowerBuffA(&command[0], static_cast<DWORD>(command.size()));
    if (command.find(wanted) != std::string::npos) return atoi(pid.c_str());
  }
  return 0;
}

struct ThreadCpu {
  std::string name;
  double ms;
};

// Run time of every thread of |pid| (schedstat: nanoseconds on a CPU).
std::vector<ThreadCpu> ThreadTimes(int pid) {
  std::vector<ThreadCpu> threads;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (const std::string& tid : Entries(task)) {
    const std::string stat = LinuxFile(task + "/" + tid + "/schedstat");
    if (stat.empty()) continue;
    std::string name = LinuxFile(task + "/" + tid + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    threads.push_back({name + " (" + tid + ")", _strtoui64(stat.c_str(), nullptr, 10) / 1e6});
  }
  return threads;
}

double Total(const std::vector<ThreadCpu>& threads) {
  double total = 0;
  for (const ThreadCpu& t : threads) total += t.ms;
  return total;
}

double Before(const std::vector<ThreadCpu>& threads, const std::string& name) {
  for (const ThreadCpu& t : threads)
    if (t.name == name) return t.ms;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30, settle_ms = 1500, idle_seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--settle") settle_ms = atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--idle") idle_seconds = atoi(argv[i + 1]);
  }
  if (rounds < 1) rounds = 1;

  // Holds Wine's desktop process for the whole run.
  HWND own_window = ::CreateWindowExW(0, L"STATIC", L"startup_bench", WS_OVERLAPPED, 0, 0, 10,
                                      10, nullptr, nullptr, nullptr, nullptr);
  if (!own_window) {
    fprintf(stderr, "cannot create the benchmark's window (%lu)\n", ::GetLastError());
    return 1;
  }

  ScopedTempDir temp;
  Program programs[] = {
      {"floor", "floor_host.exe", "netmod_demo.dll", "TesselClientNet.dll", L"FloorHost", ""},
      {"TesselClient", "TesselClient.exe", "netmod_demo.dll", "TesselClientNet.dll",
       L"TesselClient", ""},
      {"XoKernel", "XoKernel.exe", "netmod_v11_0_0_0_plain.dll", "BrivoEx.dll", L"XoKernel", ""}};
  const int kPrograms = 3;
  for (Program& p : programs)
    if (!Install(&p, temp)) {
      fprintf(stderr, "cannot install %s\n", p.label);
      return 1;
    }

  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  printf("machine: %lu processors, load average %s before the rounds\n",
         system.dwNumberOfProcessors, LoadAverage().c_str());

  // One round that is not counted: file cache and Wine's own first calls.
  for (Program& p : programs) {
    Sample ignored;
    if (!RunOnce(p, 0, &ignored)) {
      fprintf(stderr, "%s: first run failed\n", p.label);
      return 1;
    }
  }

  std::vector<Sample> samples[kPrograms];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kPrograms; ++k) {
      const int i = (round + k) % kPrograms;  // each program leads in turn
      Sample sample;
      if (!RunOnce(programs[i], settle_ms, &sample)) {
        fprintf(stderr, "%s: round %d failed\n", programs[i].label, round + 1);
        return 1;
      }
      samples[i].push_back(sample);
    }
  }

  printf("%d rounds after one uncounted, programs in rotating order; load average %s after\n",
         rounds, LoadAverage().c_str());
  printf("\nround  launch to start entry, ms            1271 (%d ms after it) to end, ms\n",
         settle_ms);
  printf("       floor  Tessel  ratio    Xo  ratio    floor  Tessel  ratio    Xo  ratio\n");
  std::vector<double> start_ratios[kPrograms], end_ratios[kPrograms];
  for (int r = 0; r < rounds; ++r) {
    const Sample& f = samples[0][r];
    const Sample& t = samples[1][r];
    const Sample& x = samples[2][r];
    for (int i = 1; i < kPrograms; ++i) {
      start_ratios[i].push_back(samples[i][r].start_ms / f.start_ms);
      end_ratios[i].push_back(samples[i][r].end_ms / f.end_ms);
    }
    printf("%5d  %5.1f  %6.1f  %5.2f  %5.1f  %5.2f    %5.1f  %6.1f  %5.2f  %5.1f  %5.2f\n", r + 1,
           f.start_ms, t.start_ms, start_ratios[1].back(), x.start_ms, start_ratios[2].back(),
           f.end_ms, t.end_ms, end_ratios[1].back(), x.end_ms, end_ratios[2].back());
  }
  printf("\n");
  for (int i = 0; i < kPrograms; ++i) {
    std::vector<double> starts, ends;
    for (const Sample& s : samples[i]) {
      starts.push_back(s.start_ms);
      ends.push_back(s.end_ms);
    }
    PrintSpread(programs[i].label, "launch to start entry", starts);
    PrintSpread(programs[i].label, "1271 to end of process", ends);
  }
  for (int i = 1; i < kPrograms; ++i)
    printf("%-13s median of the per-round ratios to the floor: launch %.2f, 1271 to end %.2f\n",
           programs[i].label, Median(start_ratios[i]), Median(end_ratios[i]));

  // Idle: all at once, from --settle ms after the last start entry on (the
  // hosts' start finishes within it); the floor with a thread that wakes
  // once a second, as the hosts' engines do.
  ChildProcess children[kPrograms];
  std::vector<ThreadCpu> at_start[kPrograms], settled[kPrograms];
  int pids[kPrograms] = {};
  for (int i = 0; i < kPrograms; ++i) {
    double launch_ms;
    if (!StartAndWaitForModule(programs[i], i == 0 ? L"wake" : L"", &children[i], &launch_ms)) {
      fprintf(stderr, "%s: idle start failed\n", programs[i].label);
      return 1;
    }
    pids[i] = LinuxPidOf(programs[i].exe());
    if (!pids[i]) {
      fprintf(stderr, "%s: no Linux process found for %s\n", programs[i].label,
              programs[i].exe().c_str());
      return 1;
    }
    at_start[i] = ThreadTimes(pids[i]);
  }
  ::Sleep(settle_ms);
  for (int i = 0; i < kPrograms; ++i) settled[i] = ThreadTimes(pids[i]);
  ::Sleep(idle_seconds * 1000);
  double idle_ms[kPrograms];
  printf("\nCPU time of each program's Linux threads (schedstat): to the start entry, then\n"
         "in the next %d ms, then over %d s idle; load average %s\n",
         settle_ms, idle_seconds, LoadAverage().c_str());
  for (int i = 0; i < kPrograms; ++i) {
    const std::vector<ThreadCpu> after = ThreadTimes(pids[i]);
    idle_ms[i] = Total(after) - Total(settled[i]);
    printf("%-13s pid %d: %.1f ms, then %.1f ms, then %.1f ms idle\n", programs[i].label,
           pids[i], Total(at_start[i]), Total(settled[i]) - Total(at_start[i]), idle_ms[i]);
    for (const ThreadCpu& t : after)
      printf("    %-28s %7.1f ms in all, %6.1f ms idle\n", t.name.c_str(), t.ms,
             t.ms - Before(settled[i], t.name));
    ::PostMessageW(::FindWindowW(nullptr, programs[i].title), WM_USER + 247, 0xFFEE, 0);
    children[i].Wait(30000);
  }
  for (int i = 1; i < kPrograms; ++i)
    printf("%-13s idle CPU %.1f ms against the waking floor's %.1f ms: ratio %.2f\n",
           programs[i].label, idle_ms[i], idle_ms[0], idle_ms[0] > 0 ? idle_ms[i] / idle_ms[0] : 0.0);
  ::DestroyWindow(own_window);
  return 0;
}
