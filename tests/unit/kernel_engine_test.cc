// The kernel engine: passes, threads, stop and restart, log lines.
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "P2PKernel/KernelEngine.h"
#include "base/lock.h"
#include "gtest/gtest.h"
#include "support/capture_logger.h"
#include "support/test_util.h"

namespace {

using lumokernel::CKernelEngine;
using testing_support::CaptureLogger;
using testing_support::NowMs;
using testing_support::WaitUntil;

// One recorded moment of a pass: its name, the thread it ran on, its time from NowMs, and the task
// that recorded it, which lets the restart test check that both runs used the same task object.
struct Event {
  std::string pass;  // init, update, exit (begin) and *-end
  DWORD thread;
  double at_ms;
  const void* task;
};

// A task that records every pass and can be told to take its time.
class RecordingTask : public lumokernel::IKernelTask {
 public:
  // Milliseconds each pass sleeps between its begin and end events; 0 skips the Sleep entirely.
  DWORD init_ms = 0, update_ms = 0, exit_ms = 0;
  // OnUpdate compares the count before incrementing it, so updates 0 through slow_updates-1 sleep
  // update_ms and later ones do not; the huge default makes every update slow.
  int slow_updates = 1000000;  // how many updates take update_ms
  // When set, the destructor increments it, so a test can see exactly when the engine let the task
  // go.
  volatile LONG* destroyed = nullptr;
  // Thread handles, one per init pass, to prove a restart's thread is new.
  std::vector<HANDLE> init_threads;
  // One entry per OnInit: true when every thread of an earlier init pass had already ended at that
  // moment. The first entry is always true because there is nothing earlier to wait on.
  std::vector<bool> earlier_threads_ended;

  ~RecordingTask() override {
    for (HANDLE h : init_threads) ::CloseHandle(h);
    if (destroyed) ::InterlockedIncrement(destroyed);
  }
  // Thread ids can be reused once a thread ends, so ended threads are proved with handles: each
  // earlier handle is polled with a zero timeout before this thread's own handle is added, so the
  // current thread never counts against itself.
  void OnInit() override {
    bool all_ended = true;
    for (HANDLE h : init_threads)
      all_ended = all_ended && ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    earlier_threads_ended.push_back(all_ended);
    init_threads.push_back(::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId()));
    Pass("init", init_ms);
  }
  void OnUpdate() override {
    Pass("update", updates_++ < slow_updates ? update_ms : 0);
  }
  void OnExit() override { Pass("exit", exit_ms); }

  // Returns a copy taken under the lock, because the kernel thread may still be appending while
  // the test reads.
  std::vector<Event> events() {
    base::AutoLock hold(lock_);
    return events_;
  }
  // Matches names exactly, so "update" does not also count "update-end".
  int count(const std::string& pass) {
    int n = 0;
    for (const Event& e : events()) n += e.pass == pass;
    return n;
  }

 private:
  // Separate begin and end events let tests measure gaps from the end of one pass to the start of
  // the next.
  void Pass(const std::string& name, DWORD ms) {
    Add(name);
    if (ms) ::Sleep(ms);
    Add(name + "-end");
  }
  void Add(const std::string& name) {
    base::AutoLock hold(lock_);
    events_.push_back(Event{name, ::GetCurrentThreadId(), NowMs(), this});
  }

  base::Lock lock_;
  std::vector<Event> events_;
  int updates_ = 0;
};

// The task list holds the task in a boost::shared_ptr, so the raw pointer stays valid only while
// the engine keeps that list. exit_wait_ms is the bound Stop waits for the exit event.
struct EngineFixture {
  explicit EngineFixture(DWORD exit_wait_ms, bool verbose = true)
      : task(new RecordingTask) {
    lumokernel::KernelTaskList tasks{boost::shared_ptr<lumokernel::IKernelTask>(task)};
    engine = new CKernelEngine(tasks, lumokernel::KernelEngineConfig{exit_wait_ms, verbose});
  }
  RecordingTask* task;  // owned by the engine
  base::scoped_refptr<CKernelEngine> engine;
};

// Log lines with the numbers after the function names blanked out.
std::vector<std::string> Shapes(CaptureLogger& logger) {
  std::vector<std::string> shapes;
  // Each digit run after '.' or ',' becomes N, so "Start.123\r\n" turns into "Start.N\r\n" and the
  // tests compare only the shape of each line.
  for (const std::string& text : logger.texts())
    shapes.push_back(std::regex_replace(text, std::regex("([.,])[0-9]+"), "$1N"));
  return shapes;
}

const char kStartLine[] = "Execute @ lumokernel::CKernelEngine::Start.N\r\n";
const char kStopLine[] = "Execute @ lumokernel::CKernelEngine::Stop.N\r\n";
const char kTimeoutLine[] =
    "Execute @ lumokernel::CKernelEngine::Stop,N [\xB5\xC8\xB4\xFD\xCD\xCB\xB3\xF6"
    "\xCA\xC2\xBC\xFE\xB3\xAC\xCA\xB1]!\r\n";  // 等待退出事件超时, as GBK
const char kBeginLine[] = "Execute begin @ lumokernel::CKernelEngine::ExitThread.N\r\n";
const char kEndLine[] = "Execute start@ lumokernel::CKernelEngine::ExitThread.N\r\n";

// The time-out text reaches the logger in the ANSI code page; this suite
// runs under 1252, where the Chinese characters become '?'.
std::string TimeoutLine() {
  // Under code page 936 the bytes arrive unchanged; under any other code page each of the eight
  // two-byte characters becomes one '?'.
  return ::GetACP() == 936
             ? std::string(kTimeoutLine)
             : "Execute @ lumokernel::CKernelEngine::Stop,N [????????]!\r\n";
}

TEST(KernelEngine, PassesRunInOrderOnTheKernelThread) {
  CaptureLogger logger;
  EngineFixture f(20000);
  // Updates lasting 300 ms make the gap from one update's end to the next update distinguishable
  // from the gap between their starts.
  f.task->update_ms = 300;
  const double started_at = NowMs();
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("update-end") >= 2; }));
  ASSERT_TRUE(f.engine->Stop());

  const std::vector<Event> events = f.task->events();
  // Two full updates, plus init and exit with their end events, give at least 8 events.
  ASSERT_GE(events.size(), 8u);
  EXPECT_EQ("init", events[0].pass);
  const DWORD kernel = events[0].thread;
  EXPECT_NE(::GetCurrentThreadId(), kernel);
  for (const Event& e : events) EXPECT_EQ(kernel, e.thread) << e.pass;
  EXPECT_EQ("exit-end", events.back().pass);
  EXPECT_EQ("exit", events[events.size() - 2].pass);

  // The first update comes 1000 ms after Start; each next one 1000 ms after
  // the end of the previous pass (generous upper bounds).
  double last_end = -1;
  int updates = 0;
  for (const Event& e : events) {
    if (e.pass == "update") {
      ++updates;
      // The first update is timed from Start, each later one from the previous update-end; 995
      // rather than 1000 leaves 5 ms of slack.
      const double since = updates == 1 ? e.at_ms - started_at : e.at_ms - last_end;
      EXPECT_GE(since, 995.0) << "update " << updates;
      EXPECT_LT(since, 5000.0) << "update " << updates;
    }
    if (e.pass == "update-end") last_end = e.at_ms;
  }
  EXPECT_EQ(1, f.task->count("init"));
  EXPECT_EQ(1, f.task->count("exit"));

  // A verbose Stop with a live kernel thread logs Stop twice, then the ExitThread begin and end
  // lines, then a final Stop, with no time-out line.
  EXPECT_EQ((std::vector<std::string>{kStartLine, kStopLine, kStopLine, kBeginLine,
                                      kEndLine, kStopLine}),
            Shapes(logger));
}

TEST(KernelEngine, LongInitPostponesTheFirstUpdate) {
  EngineFixture f(20000);
  f.task->init_ms = 1500;
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("update") >= 1; }));
  f.engine->Stop();
  const std::vector<Event> events = f.task->events();
  ASSERT_GE(events.size(), 3u);
  // The first update must not start until init has ended, even though init takes longer than the
  // usual 1000 ms before the first update.
  EXPECT_EQ("init-end", events[1].pass);
  EXPECT_EQ("update", events[2].pass);
  EXPECT_GE(events[2].at_ms, events[1].at_ms);
}

TEST(KernelEngine, RestartRunsExitThenInitOnANewThread) {
  EngineFixture f(20000);
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("init-end") == 1; }));
  f.engine->Stop();
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("init-end") == 2; }));
  f.engine->Stop();

  std::vector<std::string> passes;
  std::vector<DWORD> threads;
  for (const Event& e : f.task->events()) {
    if (e.pass == "init" || e.pass == "exit") {
      passes.push_back(e.pass);
      threads.push_back(e.thread);
      EXPECT_EQ(f.task, e.task);
    }
  }
  // Each Start must run init and each Stop must run exit, with both passes of one run on the same
  // thread.
  EXPECT_EQ((std::vector<std::string>{"init", "exit", "init", "exit"}), passes);
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[2], threads[3]);
  // When the second init pass ran, the first kernel thread had ended.
  ASSERT_EQ(2u, f.task->earlier_threads_ended.size());
  EXPECT_TRUE(f.task->earlier_threads_ended[1]);
}

TEST(KernelEngine, StartWhileRunningIsRefused) {
  EngineFixture f(20000);
  ASSERT_TRUE(f.engine->Start());
  // Refusing the second Start must not queue a second init pass; the counts below confirm only one
  // init and one exit ran.
  EXPECT_FALSE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("init-end") == 1; }));
  f.engine->Stop();
  EXPECT_EQ(1, f.task->count("init"));
  EXPECT_EQ(1, f.task->count("exit"));
}

TEST(KernelEngine, StopWithoutKernelThreadWaitsOutTheBound) {
  CaptureLogger logger;
  EngineFixture f(300);
  const double began = NowMs();
  // Without a kernel thread, nothing ever signals the exit event, so Stop still returns true but
  // only after the whole 300 ms bound, logging the time-out line between Stop lines.
  EXPECT_TRUE(f.engine->Stop());
  EXPECT_GE(NowMs() - began, 295.0);
  EXPECT_EQ(0u, f.task->events().size());
  EXPECT_EQ((std::vector<std::string>{kStopLine, TimeoutLine(), kStopLine, kStopLine}),
            Shapes(logger));
}

TEST(KernelEngine, SecondStopTimesOut) {
  CaptureLogger logger;
  EngineFixture f(300);
  ASSERT_TRUE(f.engine->Start());
  f.engine->Stop();
  const size_t after_first = logger.texts().size();
  EXPECT_TRUE(f.engine->Stop());
  std::vector<std::string> shapes = Shapes(logger);
  // Only the lines logged by the second Stop are compared, so they must match those of a Stop that
  // never had a thread.
  shapes.erase(shapes.begin(), shapes.begin() + after_first);
  EXPECT_EQ((std::vector<std::string>{kStopLine, TimeoutLine(), kStopLine, kStopLine}),
            shapes);
  EXPECT_EQ(1, f.task->count("exit"));
}

TEST(KernelEngine, StopDuringALongUpdateWaitsForIt) {
  CaptureLogger logger;
  EngineFixture f(20000);
  f.task->update_ms = 1500;
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("update") == 1; }));
  ASSERT_TRUE(f.engine->Stop());
  std::vector<std::string> passes;
  for (const Event& e : f.task->events()) passes.push_back(e.pass);
  // A Stop arriving mid-update lets the update finish, then runs exit; no further update may
  // follow.
  EXPECT_EQ((std::vector<std::string>{"init", "init-end", "update", "update-end",
                                      "exit", "exit-end"}),
            passes);
  EXPECT_EQ((std::vector<std::string>{kStartLine, kStopLine, kStopLine, kBeginLine,
                                      kEndLine, kStopLine}),
            Shapes(logger));
}

TEST(KernelEngine, SlowExitPassOutlastsTheBoundAndStillSignals) {
  CaptureLogger logger;
  EngineFixture f(300);
  f.task->exit_ms = 1500;
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("init-end") == 1; }));
  const double began = NowMs();
  ASSERT_TRUE(f.engine->Stop());
  const double returned = NowMs();
  // Stop returned only after the exit pass had ended...
  ASSERT_EQ(1, f.task->count("exit-end"));
  EXPECT_LE(f.task->events().back().at_ms, returned);
  // With exit taking 1500 ms against a 300 ms bound, Stop logs the time-out yet still returns only
  // after exit-end; 1400 leaves slack below 1500.
  EXPECT_GE(returned - began, 1400.0);
  // ...which found its event still open.
  EXPECT_EQ(1, f.engine->exit_signals());
  EXPECT_EQ((std::vector<std::string>{kStartLine, kStopLine, TimeoutLine(), kStopLine,
                                      kBeginLine, kEndLine, kStopLine}),
            Shapes(logger));
}

TEST(KernelEngine, StopReleasesEveryPostedClosure) {
  EngineFixture f(20000);
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("update-end") >= 1; }));
  f.engine->Stop();
  // The pending update pass was discarded, and with it its reference.
  EXPECT_TRUE(f.engine->HasOneRef());
}

TEST(KernelEngine, QuietStopOfTheShortEdition) {
  CaptureLogger logger;
  EngineFixture f(300, /*verbose=*/false);
  f.task->exit_ms = 800;
  ASSERT_TRUE(f.engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return f.task->count("init-end") == 1; }));
  f.engine->Stop();
  EXPECT_EQ(1, f.task->count("exit-end"));
  // The quiet configuration logs just Start, the time-out and one Stop, even though exit outlasts
  // the bound and still completes.
  EXPECT_EQ((std::vector<std::string>{kStartLine, TimeoutLine(), kStopLine}),
            Shapes(logger));
}

TEST(KernelEngine, EngineAndTasksGoWithTheLastReference) {
  volatile LONG destroyed = 0;
  {
    EngineFixture f(20000);
    f.task->destroyed = &destroyed;
    ASSERT_TRUE(f.engine->Start());
    ASSERT_TRUE(WaitUntil([&] { return f.task->count("init-end") == 1; }));
    f.engine->Stop();
    // The fixture's scoped_refptr still holds the engine, so Stop alone must not destroy the task.
    EXPECT_EQ(0, destroyed);
  }
  EXPECT_EQ(1, destroyed);
}

TEST(KernelEngine, GetInstanceMakesOneEngine) {
  // Expects that no earlier test in this process left the singleton created.
  ASSERT_EQ(nullptr, lumokernel::g_engine);
  CKernelEngine* first = CKernelEngine::GetInstance();
  EXPECT_EQ(first, CKernelEngine::GetInstance());
  EXPECT_EQ(first, lumokernel::g_engine);
  // The only reference to the singleton is the one behind g_engine, and ReleaseInstance drops it
  // and clears the pointer.
  EXPECT_TRUE(first->HasOneRef());
  CKernelEngine::ReleaseInstance();
  EXPECT_EQ(nullptr, lumokernel::g_engine);
}

}  // namespace
