#ifndef TESTS_SUPPORT_LOG_TEST_UTIL_H_
#define TESTS_SUPPORT_LOG_TEST_UTIL_H_

#include <windows.h>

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

// |threads| threads print |lines| lines "t<k> n<i>\n" each of |module|
// through |task|, released together; returns when all have ended, with the
// threads' ids in order.
template <class Task>
std::vector<DWORD> PrintFromThreads(Task* task, const char* module, int threads,
                                    int lines) {
  base::win::ScopedHandle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::unique_ptr<base::Thread>> started;
  std::vector<DWORD> ids;
  for (int t = 0; t < threads; ++t) {
    started.emplace_back(new base::Thread("logging " + std::to_string(t)));
    if (!started.back()->Start()) break;
    ids.push_back(started.back()->thread_id());
    HANDLE start = go.Get();
    started.back()->message_loop()->PostTask(
        FROM_HERE, base::MakeClosure([task, module, t, lines, start] {
          ::WaitForSingleObject(start, INFINITE);
          for (int n = 0; n < lines; ++n)
            task->print(module, "t" + std::to_string(t) + " n" + std::to_string(n) + "\n",
                        zin::logger::LOG_DEBUG);
        }));
  }
  ::SetEvent(go.Get());
  for (auto& thread : started) thread->Stop();
  return ids;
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

// The lines "t<k> n<i>" of |log|, counted; each must carry the id of
// thread k (|ids|) and come in the order that thread logged them.
int CountOrderedThreadLines(const std::string& log, const std::vector<DWORD>& ids);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LOG_TEST_UTIL_H_
