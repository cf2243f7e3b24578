/*
 * Provides the non-template helpers behind the print-task tests: stamps and log_param records that
 * set tasks up, reading a module's log file, releasing worker threads together, and checking that
 * per-thread lines arrive in order. The header's templates pair RunOnThreadsAtOnce with
 * CountOrderedThreadLines: threads print "t<k> n<i>" lines, then the log is scanned for them.
 */
#include "support/log_test_util.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <regex>

namespace testing_support {

std::string LocalStamp() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  char text[32];
  snprintf(text, sizeof(text), "%04d-%02d-%02d-%02d-%02d-%02d", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond);
  return text;
}

zin::logger::log_param LogParam(const std::string& module, int32_t output, int32_t threshold,
                                int32_t control_type, int32_t level) {
  zin::logger::log_param param = {};
  param.size = sizeof(param);
  ::strncpy(param.module, module.c_str(), sizeof(param.module) - 1);
  ::strncpy(param.name, module.c_str(), sizeof(param.name) - 1);
  param.level = level;
  param.output = output;
  param.control_type = control_type;
  const uint32_t t = static_cast<uint32_t>(threshold);
  // The threshold is stored least significant byte first, so 258 becomes the bytes 02 01 00 00.
  for (int i = 0; i < 4; ++i) param.control_value[i] = (t >> (8 * i)) & 0xFF;
  param.control_value_size = 4;
  return param;
}

std::string ReadModuleLog(const std::string& dir, const std::string& module) {
  return ReadFileBytes(dir + "\\" + module + ".log");
}

std::vector<DWORD> RunOnThreadsAtOnce(int threads, const std::function<void(int)>& work) {
  base::win::ScopedHandle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::unique_ptr<base::Thread>> started;
  std::vector<DWORD> ids;
  for (int t = 0; t < threads; ++t) {
    started.emplace_back(new base::Thread("logging " + std::to_string(t)));
    // If a thread fails to start, the loop stops; the threads already posted still run once go is
    // set, and ids lists only those threads.
    if (!started.back()->Start()) break;
    ids.push_back(started.back()->thread_id());
    HANDLE start = go.Get();
    // Each task blocks on the manual-reset event, so all threads start together when it is set;
    // work is captured by reference, and Stop below waits for every thread before this returns.
    started.back()->message_loop()->PostTask(FROM_HERE, base::MakeClosure([&work, t, start] {
      ::WaitForSingleObject(start, INFINITE);
      work(t);
    }));
  }
  ::SetEvent(go.Get());
  for (auto& thread : started) thread->Stop();
  return ids;
}

int CountOrderedThreadLines(const std::string& log, const std::vector<DWORD>& ids) {
  std::map<std::string, int> next;  // thread id -> next expected number
  // Matches a TAB, the thread id field, a TAB, then the message, and each line must end in CRLF.
  const std::regex line("\t(\\d+)\tt(\\d+) n(\\d+)\r\n");
  int total = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    const size_t t = std::stoul((*it)[2]);
    EXPECT_LT(t, ids.size());
    // An index outside ids is reported as a failure and not counted.
    if (t >= ids.size()) continue;
    EXPECT_EQ(std::to_string(ids[t]), (*it)[1].str()) << "thread id field";
    // The expected number for each id starts at 0 and goes up by one per line, so each thread's
    // lines must be numbered 0, 1, 2 in file order.
    EXPECT_EQ(next[(*it)[1]]++, std::stoi((*it)[3])) << "thread " << t;
    ++total;
  }
  return total;
}

}  // namespace testing_support
