// Logging throughput and caller cost, against the plain limit of one thread
// doing fwrite and fflush per line. Prints a table; judges nothing.
//
// Writes "lumolog.ini" in the configuration directory for its runs and puts
// it back as it was; the log folders go under a temporary folder that is
// removed at the end. Run it in a Wine prefix of its own (scripts/bench-logging).
#include <share.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <intrin.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/thread.h"
#include "base/time.h"
#include "base/wake_signal.h"
#include "baseclass/DataDirs.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LogLine.h"
#include "baseclass/logger/LumoLoggerImpl.h"
#include "bench_util.h"
#include "support/test_util.h"

namespace {

using namespace zin::logger;
using bench::Median;
using testing_support::ReadFileBytes;
using testing_support::RemoveTree;

const char kModule[] = "bench";
// About 110 bytes per line with the prefix, like the host's own lines.
const char kFormat[] = "Execute @ lumokernel::CKernelEngine::DoUpdateTask.%d pass %d\r\n";

struct Options {
  int lines = 30000;  // per scenario, split over the threads
  int runs = 15;      // rounds; medians are reported
  std::string only;   // one scenario alone, for whole-process timing
};

// A line as the logger writes it for this program and thread, without the
// logger: prefix and text, ending in "\r\n".
std::string MadeLine(int n) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof(path));
  line_prefix prefix;
  format_line_prefix(&prefix, "Debug", now, file_name_part(std::string(path, length)),
                     ::GetCurrentThreadId());
  char text[256];
  snprintf(text, sizeof(text), kFormat, n, 0);
  return std::string(prefix.view()) + text;
}

// "lumolog.ini" for the next logger object made.
void SetSwitches(const char* open, const char* level, const std::string& save_path) {
  WriteConfigString("lumolog.ini", "log", "open", open);
  WriteConfigString("lumolog.ini", "log", "level", level);
  WriteConfigString("lumolog.ini", "log", "save_path", save_path.c_str());
}

// Nanoseconds per call of log_print_debug that the logger filters out.
double FilteredCallNs(int calls) {
  const int64_t begin = base::MonotonicNowUs();
  int passed = 0;
  for (int i = 0; i < calls; ++i)
    passed += log_print_debug(kModule, kFormat, i, i) ? 1 : 0;
  const int64_t end = base::MonotonicNowUs();
  if (passed) fprintf(stderr, "filter let %d calls through\n", passed);
  return (end - begin) * 1000.0 / calls;
}

struct LoggedRun {
  double lines_per_s;
  // The caller's cost of one log_print call, over the calls of every
  // thread: mean, median, 99th percentile, largest, and the share of calls
  // over 10 us.
  double caller_mean_ns, caller_median_ns, caller_p99_ns, caller_max_ns;
  double over_10us;
  int lines_in_file;
  std::string sample_line;
};

// Logs |lines| lines from |threads| threads through the front end and the
// logger object; the clock stops when stop() has written everything out.
LoggedRun RunLogged(int threads, int lines, int count_threshold,
                    const std::string& base) {
  // A folder of its own: runs within one second would share a run folder.
  static int run_number = 0;
  const std::string run_base = base + "\\run" + std::to_string(++run_number);
  SetSwitches("1", "debug", run_base);
  CLumoLoggerImpl* logger = new CLumoLoggerImpl();
  g_logger = logger;
  logger->start();
  if (count_threshold > 1) {
    log_param param = default_param(kModule);
    param.control_value[0] = static_cast<unsigned char>(count_threshold);
    logger->configure(param);
  }
  const std::string file = logger->task()->log_dir() + "\\" + kModule + ".log";
  const int per_thread = lines / threads;

  // Per-call times, one vector per thread, made before the clock starts.
  std::vector<std::vector<double>> samples(threads);
  for (std::vector<double>& s : samples) s.reserve(per_thread);
  std::vector<std::unique_ptr<base::Thread>> workers;
  volatile LONG go = 0;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(new base::Thread("bench logging thread"));
    workers.back()->Start();
    std::vector<double>* out = &samples[t];
    workers.back()->message_loop()->PostTask(
        FROM_HERE, base::MakeClosure([out, per_thread, t, &go] {
          while (!go) ::Sleep(0);
          // The time stamp counter, not the performance counter: under
          // Wine reading the latter is a call into the system of about
          // 140 ns, which would be counted into every sample.
          for (int n = 0; n < per_thread; ++n) {
            const uint64_t a = __rdtsc();
            log_print_debug(kModule, kFormat, n, t);
            const uint64_t b = __rdtsc();
            out->push_back(static_cast<double>(b - a));
          }
        }));
  }
  ::Sleep(50);
  const int64_t begin = base::MonotonicNowUs();
  const uint64_t tsc_begin = __rdtsc();
  ::InterlockedExchange(&go, 1);
  for (auto& worker : workers) worker->Stop();
  g_logger = nullptr;
  logger->stop();
  const int64_t end = base::MonotonicNowUs();
  const double ns_per_tick = (end - begin) * 1000.0 / (__rdtsc() - tsc_begin);
  delete logger;

  LoggedRun run;
  run.lines_per_s = per_thread * threads * 1e6 / (end - begin);
  std::vector<double> all;
  for (const std::vector<double>& s : samples)
    for (double ticks : s) all.push_back(ticks * ns_per_tick);
  std::sort(all.begin(), all.end());
  double sum = 0;
  size_t over = 0;
  for (double ns : all) {
    sum += ns;
    if (ns > 10000) ++over;
  }
  run.caller_mean_ns = sum / all.size();
  run.caller_median_ns = all[all.size() / 2];
  run.caller_p99_ns = all[all.size() * 99 / 100];
  run.caller_max_ns = all.back();
  run.over_10us = static_cast<double>(over) / all.size();
  const std::string bytes = ReadFileBytes(file);
  run.lines_in_file = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  run.sample_line = bytes.substr(0, bytes.find('\n') + 1);
  // Gone before the next run, so that no run writes behind a pile of files.
  RemoveTree(run_base);
  return run;
}

// The same bytes written by one thread to a file opened the same way
// (shared, text mode, append): fwrite per line and fflush after every
// |per_flush| lines.
double PlainLinesPerS(const std::string& line, int lines, const std::string& dir,
                      int per_flush = 1) {
  const std::string path = dir + "\\plain.log";
  FILE* file = ::_fsopen(path.c_str(), "a", _SH_DENYNO);
  if (!file) return 0;
  const int64_t begin = base::MonotonicNowUs();
  for (int n = 1; n <= lines; ++n) {
    fwrite(line.data(), 1, line.size(), file);
    if (n % per_flush == 0) fflush(file);
  }
  fflush(file);
  const int64_t end = base::MonotonicNowUs();
  fclose(file);
  ::DeleteFileA(path.c_str());
  return lines * 1e6 / (end - begin);
}

// The caller's cost of one line when the print thread is idle and waiting:
// the posting then wakes it.
double IdleWakeCallNs(const std::string& base, int calls) {
  SetSwitches("1", "debug", base);
  CLumoLoggerImpl* logger = new CLumoLoggerImpl();
  g_logger = logger;
  logger->start();
  std::vector<double> samples;
  LARGE_INTEGER f, a, b;
  ::QueryPerformanceFrequency(&f);
  for (int n = 0; n < calls; ++n) {
    ::Sleep(2);  // long enough for the print thread to write and wait again
    ::QueryPerformanceCounter(&a);
    log_print_debug(kModule, kFormat, n, 0);
    ::QueryPerformanceCounter(&b);
    samples.push_back((b.QuadPart - a.QuadPart) * 1e9 / f.QuadPart);
  }
  g_logger = nullptr;
  logger->stop();
  delete logger;
  return Median(samples);
}

void WakeCosts(int samples);

void RunAll(const Options& options, const std::string& base) {
  printf("lines per scenario %d, %d rounds\n\n", options.lines, options.runs);
  // Calls that the open switch or the minimum level filters out.
  {
    SetSwitches("0", "debug", base);
    CLumoLoggerImpl off;
    g_logger = &off;
    std::vector<double> ns;
    for (int r = 0; r < options.runs; ++r) ns.push_back(FilteredCallNs(10000000));
    printf("%-44s %8.2f ns per call\n", "filtered out by the open switch", Median(ns));
    SetSwitches("1", "error", base);
    CLumoLoggerImpl high;
    g_logger = &high;
    ns.clear();
    for (int r = 0; r < options.runs; ++r) ns.push_back(FilteredCallNs(10000000));
    printf("%-44s %8.2f ns per call\n\n", "filtered out by the minimum level", Median(ns));
    g_logger = nullptr;
  }

  printf("%-27s %9s %11s %11s %11s %11s %8s %8s\n", "scenario", "lines/s", "caller mean",
         "median", "p99", "max", ">10us", "in file");
  struct Scenario {
    const char* name;
    int threads, threshold;
    std::vector<double> rate, mean, median, p99, max, over;
    int in_file;
  } scenarios[] = {
      {"1 thread, flush per line", 1, 1, {}, {}, {}, {}, {}, {}, 0},
      {"4 threads, flush per line", 4, 1, {}, {}, {}, {}, {}, {}, 0},
      {"1 thread, count 64", 1, 64, {}, {}, {}, {}, {}, {}, 0},
      {"4 threads, count 64", 4, 64, {}, {}, {}, {}, {}, {}, 0},
  };
  // The machine's speed drifts: every round runs each scenario and the
  // plain limit once, and the ratio is taken round by round.
  std::vector<double> plain, plain64, ratio_one, ratio_four, ratio64_one, ratio64_four;
  for (int r = 0; r < options.runs; ++r) {
    std::string line;
    for (Scenario& s : scenarios) {
      const LoggedRun run = RunLogged(s.threads, options.lines, s.threshold, base);
      s.rate.push_back(run.lines_per_s);
      s.mean.push_back(run.caller_mean_ns);
      s.median.push_back(run.caller_median_ns);
      s.p99.push_back(run.caller_p99_ns);
      s.max.push_back(run.caller_max_ns);
      s.over.push_back(run.over_10us);
      s.in_file = run.lines_in_file;
      if (line.empty()) line = run.sample_line;
    }
    // The plain limit writes what the logger wrote: the same line, which
    // the text mode stores with "\r\r\n" as the logger's file has it.
    const std::string plain_line =
        line.substr(0, line.size() >= 3 ? line.size() - 3 : 0) + "\r\n";
    plain.push_back(PlainLinesPerS(plain_line, options.lines, base));
    plain64.push_back(PlainLinesPerS(plain_line, options.lines, base, 64));
    ratio_one.push_back(scenarios[0].rate.back() / plain.back());
    ratio_four.push_back(scenarios[1].rate.back() / plain.back());
    ratio64_one.push_back(scenarios[2].rate.back() / plain64.back());
    ratio64_four.push_back(scenarios[3].rate.back() / plain64.back());
    if (r == 0) printf("(%zu bytes per line in the file)\n", line.size());
  }
  for (Scenario& s : scenarios) {
    printf("%-27s %9.0f %11.0f %11.0f %11.0f %11.0f %7.2f%% %8d\n", s.name,
           Median(s.rate), Median(s.mean), Median(s.median), Median(s.p99), Median(s.max),
           100.0 * Median(s.over), s.in_file);
  }
  printf("%-27s %9.0f\n", "plain, flush per line", Median(plain));
  printf("%-27s %9.0f\n", "plain, flush per 64 lines", Median(plain64));
  printf("(caller columns in ns over every call of every thread, medians of the rounds)\n");
  printf("\nflush per line, logger / plain limit (median of per-round ratios):"
         " 1 thread %.0f%%, 4 threads %.0f%%\n",
         100.0 * Median(ratio_one), 100.0 * Median(ratio_four));
  printf("per-round ratios, 1 thread:");
  for (double r : ratio_one) printf(" %.0f%%", 100.0 * r);
  printf("; 4 threads:");
  for (double r : ratio_four) printf(" %.0f%%", 100.0 * r);
  printf("\n");
  printf("count 64, logger / plain flush per 64 lines (median of per-round ratios):"
         " 1 thread %.0f%%, 4 threads %.0f%%\n",
         100.0 * Median(ratio64_one), 100.0 * Median(ratio64_four));
  printf("caller cost when the print thread must be woken: %.0f ns (median of 200)\n",
         IdleWakeCallNs(base, 200));
  WakeCosts(200);
}

// What waking a waiting thread costs the waker: an event, and the message
// loop's signal (an address where the system can wait on one).
void WakeCosts(int samples) {
  struct Waiter {
    base::WakeSignal signal;
    base::win::ScopedHandle event{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    volatile LONG waiting = 0, stop = 0;
    bool use_event = false;
  };
  for (bool use_event : {true, false}) {
    Waiter w;
    w.use_event = use_event;
    base::Thread thread("waiter");
    thread.Start();
    Waiter* raw = &w;
    thread.message_loop()->PostTask(FROM_HERE, base::MakeClosure([raw] {
      while (!raw->stop) {
        ::InterlockedExchange(&raw->waiting, 1);
        if (raw->use_event)
          ::WaitForSingleObject(raw->event.Get(), INFINITE);
        else
          raw->signal.Wait(INFINITE);
      }
    }));
    std::vector<double> ns;
    LARGE_INTEGER f, a, b;
    ::QueryPerformanceFrequency(&f);
    for (int n = 0; n < samples; ++n) {
      while (!w.waiting) ::Sleep(0);
      ::Sleep(2);  // surely asleep in its wait by now
      ::InterlockedExchange(&w.waiting, 0);
      ::QueryPerformanceCounter(&a);
      if (use_event)
        ::SetEvent(w.event.Get());
      else
        w.signal.Signal();
      ::QueryPerformanceCounter(&b);
      ns.push_back((b.QuadPart - a.QuadPart) * 1e9 / f.QuadPart);
    }
    ::InterlockedExchange(&w.stop, 1);
    ::SetEvent(w.event.Get());
    w.signal.Signal();
    thread.Stop();
    printf("waking a waiting thread, %-30s %8.0f ns (median of %d)\n",
           use_event ? "event (SetEvent):" : "message loop signal:", Median(ns), samples);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--lines")) options.lines = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--runs")) options.runs = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--only")) options.only = argv[i + 1];
  }
  const char* const kOnly[] = {"", "plain", "plain64", "flush1", "flush4", "count1", "count4"};
  if (options.lines < 4 || options.runs < 1 ||
      std::find(std::begin(kOnly), std::end(kOnly), options.only) == std::end(kOnly)) {
    fprintf(stderr,
            "usage: logging_bench [--lines N] [--runs R]"
            " [--only plain|plain64|flush1|flush4|count1|count4]\n");
    return 2;
  }

  // This run's "lumolog.ini"; the previous one comes back at the end.
  create_directories(GetConfigDir());
  const std::string ini = GetConfigDir() + "lumolog.ini";
  const std::string previous_ini = ReadFileBytes(ini);
  const bool had_ini = ::GetFileAttributesA(ini.c_str()) != INVALID_FILE_ATTRIBUTES;
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  const std::string base =
      std::string(temp) + "logging-bench-" + std::to_string(::GetCurrentProcessId());
  create_directories(base);

  if (!options.only.empty()) {
    // One scenario, once: the whole process is what gets timed.
    double rate;
    if (options.only == "plain") {
      rate = PlainLinesPerS(MadeLine(12345), options.lines, base);
    } else if (options.only == "plain64") {
      rate = PlainLinesPerS(MadeLine(12345), options.lines, base, 64);
    } else {
      const int threads = options.only.back() - '0';
      const int threshold = options.only.compare(0, 5, "flush") == 0 ? 1 : 64;
      rate = RunLogged(threads, options.lines, threshold, base).lines_per_s;
    }
    printf("%s: %.0f lines/s\n", options.only.c_str(), rate);
  } else {
    RunAll(options, base);
  }

  RemoveTree(base);
  if (had_ini) {
    FILE* f = fopen(ini.c_str(), "wb");
    if (f) {
      fwrite(previous_ini.data(), 1, previous_ini.size(), f);
      fclose(f);
    }
  } else {
    ::DeleteFileA(ini.c_str());
  }
  return 0;
}
