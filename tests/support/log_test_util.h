#ifndef TESTS_SUPPORT_LOG_TEST_UTIL_H_
#define TESTS_SUPPORT_LOG_TEST_UTIL_H_

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/scoped_handle.h"
#include "base/thread.h"
#include "baseclass/logger/LumoLogger.h"
#include "gtest/gtest.h"
#include "support/test_util.h"

// Helpers for the print tasks of both editions.
namespace testing_support {

// The local time as a run folder's stamp writes it, "YYYY-MM-DD-hh-mm-ss".
std::string LocalStamp();

// A record for |module| (its name the same, cut to 63 characters) with the
// output bits, the threshold, the control kind and the minimum level.
zin::logger::log_param LogParam(const std::string& module, int32_t output,
                                int32_t threshold = 1,
                                int32_t control_type = zin::logger::CONTROL_COUNT,
                                int32_t level = zin::logger::LOG_DEBUG);

// The bytes of |module|'s log file in the run folder |dir|.
std::string ReadModuleLog(const std::string& dir, const std::string& module);

// Waits until the print thread of |task| has run what this thread handed
// it before: a line of the unbuffered module "sync" reaches its file.
template <class Task>
void SyncPrintThread(Task* task) {
  static int n = 0;
  const std::string text = "sync " + std::to_string(++n);
  ASSERT_TRUE(task->print("sync", text + "\n", zin::logger::LOG_DEBUG));
  ASSERT_TRUE(WaitUntil([&] {
    return ReadModuleLog(task->log_dir(), "sync").find(text) != std::string::npos;
  }));
}

// Runs |work(t)| for t = 0 .. |threads| - 1, each on a thread of its own,
// released together; returns when all have ended, with the threads' ids
// in order.
std::vector<DWORD> RunOnThreadsAtOnce(int threads, const std::function<void(int)>& work);

// |threads| threads print |lines| lines "t<k> n<i>\n" each of |module|
// through |task|, released together; returns when all have ended, with the
// threads' ids in order.
template <class Task>
std::vector<DWORD> PrintFromThreads(Task* task, const char* module, int threads,
                                    int lines) {
  return RunOnThreadsAtOnce(threads, [task, module, lines](int t) {
    for (int n = 0; n < lines; ++n)
      task->print(module, "t" + std::to_string(t) + " n" + std::to_string(n) + "\n",
                  zin::logger::LOG_DEBUG);
  });
}

// A print task with logging off: no folder, no program name, a print
// thread all the same (its lines are accepted), and no "lumolog" folder in
// |base| after its stop.
template <class Task>
void ExpectLoggingOffRunsTheThreadOnly(Task* task, const std::string& base) {
  task->set_enabled(false);
  ASSERT_TRUE(task->start());
  EXPECT_EQ("", task->log_dir());
  EXPECT_EQ("", task->exe_name());
  EXPECT_TRUE(task->print("lumokernel", "nowhere\n", zin::logger::LOG_DEBUG));
  task->stop();
  EXPECT_FALSE(DirExists(base + "lumolog"));
}

// A thread that prints lines "t<k> n<i>\n" of |module| through |task|
// without pause until told to end. <i> counts the lines print() accepted,
// so the accepted ones are numbered without gaps. Bounds, so that a task
// that accepts everything or never stops cannot run a test out of memory
// or time: after |most| accepted lines (or two minutes) it ends by itself
// and says so in ran_out().
template <class Task>
class NonstopPrinter {
 public:
  NonstopPrinter(Task* task, const std::string& module, int k, int most)
      : thread_("nonstop " + std::to_string(k)) {
    EXPECT_TRUE(thread_.Start());
    id_ = thread_.thread_id();
    thread_.message_loop()->PostTask(
        FROM_HERE, base::MakeClosure([this, task, module, k, most] {
          const double give_up = NowMs() + 120000;
          for (int n = 1; !end_.load(); ++n) {
            if (accepted_ >= most || (n % 1024 == 0 && NowMs() > give_up)) {
              ran_out_.store(true);
              return;
            }
            if (task->print(module.c_str(),
                            "t" + std::to_string(k) + " n" + std::to_string(accepted_) + "\n",
                            zin::logger::LOG_DEBUG))
              ++accepted_;
            tried_.store(n);
          }
        }));
  }
  ~NonstopPrinter() { end(); }

  DWORD thread_id() const { return id_; }
  int tried() const { return tried_.load(); }
  bool ran_out() const { return ran_out_.load(); }
  // Ends the thread; then accepted() may be read.
  void end() {
    end_.store(true);
    thread_.Stop();
  }
  int accepted() const { return accepted_; }

 private:
  base::Thread thread_;
  DWORD id_ = 0;
  std::atomic<bool> end_{false};
  std::atomic<bool> ran_out_{false};
  std::atomic<int> tried_{0};
  int accepted_ = 0;
};

// The lines "t<k> n<i>" of |log|, counted; each must carry the id of
// thread k (|ids|) and come in the order that thread logged them.
int CountOrderedThreadLines(const std::string& log, const std::vector<DWORD>& ids);

// Rounds of a stop racing a thread that logs without pause, each followed
// by a restart: the stop returns while the thread still logs, every line
// that print() accepted reaches the file, and after the restart the task
// takes lines again: exactly those logged then are written.
template <class Task>
void ExpectStopsRacingALoggerLoseNothing(Task* task, int rounds) {
  const int kMost = 200000, kAfter = 20;
  for (int r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    ASSERT_TRUE(task->start());
    const std::string dir = task->log_dir();
    const std::string during = "race" + std::to_string(r);
    NonstopPrinter<Task> printer(task, during, 0, kMost);
    // The stop meets the logger at varying points of its work.
    ASSERT_TRUE(WaitUntil([&] { return printer.tried() >= (r % 8) * 50 + 1; }));
    task->stop();
    EXPECT_FALSE(printer.ran_out()) << "the stop waited for the logger to end";
    printer.end();
    const std::string log = ReadModuleLog(dir, during);
    EXPECT_EQ(printer.accepted(), CountOrderedThreadLines(log, {printer.thread_id()}));
    EXPECT_EQ(printer.accepted(), static_cast<int>(std::count(log.begin(), log.end(), '\n')));

    ASSERT_TRUE(task->start());
    const std::string after = "after" + std::to_string(r);
    for (int n = 0; n < kAfter; ++n)
      EXPECT_TRUE(task->print(after.c_str(), "after\n", zin::logger::LOG_DEBUG));
    task->stop();
    const std::string again = ReadModuleLog(task->log_dir(), after);
    ASSERT_EQ(kAfter, static_cast<int>(std::count(again.begin(), again.end(), '\n')));
  }
}

// A stop while four threads log without pause returns (none of them runs
// out of lines first), and every line accepted is in the file, in order.
template <class Task>
void ExpectStopReturnsWhileThreadsLog(Task* task, const char* module) {
  const int kThreads = 4, kMost = 300000;
  ASSERT_TRUE(task->start());
  const std::string dir = task->log_dir();
  std::vector<std::unique_ptr<NonstopPrinter<Task>>> printers;
  for (int t = 0; t < kThreads; ++t)
    printers.emplace_back(new NonstopPrinter<Task>(task, module, t, kMost));
  ASSERT_TRUE(WaitUntil([&] {
    return std::all_of(printers.begin(), printers.end(),
                       [](const auto& p) { return p->tried() >= 1000; });
  }));
  task->stop();
  std::vector<DWORD> ids;
  int accepted = 0;
  for (auto& printer : printers) {
    EXPECT_FALSE(printer->ran_out()) << "the stop waited for the loggers to end";
    printer->end();
    ids.push_back(printer->thread_id());
    accepted += printer->accepted();
  }
  const std::string log = ReadModuleLog(dir, module);
  EXPECT_EQ(accepted, CountOrderedThreadLines(log, ids));
  EXPECT_EQ(accepted, static_cast<int>(std::count(log.begin(), log.end(), '\n')));
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LOG_TEST_UTIL_H_
