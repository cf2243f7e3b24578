/*
 * Implements the process-wide kernel engine. Start builds a fresh "KernelEngine" thread and posts
 * an init pass and a self-reposting update pass to it. Stop makes an exit event, posts the exit
 * pass, waits for that event up to config_.exit_wait_ms, then stops and drops the thread. Each
 * pass calls every task in tasks_ in list order on the kernel thread. exit_event_ is shared
 * between Stop on the main thread and DoExitTask on the kernel thread.
 */
#include "P2PKernel/KernelEngine.h"

#include "base/callback.h"
#include "base/location.h"
#include "baseclass/logger/LumoLogger.h"

namespace lumokernel {

CKernelEngine* g_engine = nullptr;

namespace {

const char kModule[] = "lumokernel";
const char kStart[] = "lumokernel::CKernelEngine::Start";
const char kStop[] = "lumokernel::CKernelEngine::Stop";
const char kExitThread[] = "lumokernel::CKernelEngine::ExitThread";
const char kSourceFile[] = "KernelEngine.cc";
// This is both the delay of the first update after the init post and the gap between passes. For
// example, a pass that ends at t=5000 ms schedules the next one at t=6000 ms.
const int64_t kUpdateIntervalMs = 1000;

}  // namespace

// The AddRef taken here is the reference that g_engine owns. Nothing is locked, so a second thread
// racing the first call could make two engines.
CKernelEngine* CKernelEngine::GetInstance() {
  if (!g_engine) {
    g_engine = new CKernelEngine();
    g_engine->AddRef();
  }
  return g_engine;
}

// g_engine is cleared before Release, so code running during the engine's destruction sees null. A
// second call finds null and does nothing.
void CKernelEngine::ReleaseInstance() {
  CKernelEngine* engine = g_engine;
  g_engine = nullptr;
  if (engine) engine->Release();
}

CKernelEngine::CKernelEngine()
    : config_(EditionEngineConfig()), exit_signals_(0) {
  AddEditionKernelTasks(&tasks_);
}

CKernelEngine::CKernelEngine(const KernelTaskList& tasks,
                             const KernelEngineConfig& config)
    : tasks_(tasks), config_(config), exit_signals_(0) {}

CKernelEngine::~CKernelEngine() {
  // The tasks go first (the load task releases its module holder), then the
  // thread object, of which there is none after a Stop.
  tasks_.clear();
  thread_.reset();
}

// A thread object that never started or was stopped counts as not running, so Start replaces it.
// False is returned both for an already running thread and for a thread that fails to start.
bool CKernelEngine::Start() {
  if (thread_ && thread_->IsRunning()) {
    log_print(kModule, zin::logger::LOG_DEBUG,
              "Execute @ %s.%d kernel thread already running!\r\n", kStart,
              __LINE__);
    return false;
  }
  if (InitializeThread()) {
    log_print(kModule, zin::logger::LOG_DEBUG, "Execute @ %s.%d\r\n", kStart,
              __LINE__);
    return true;
  }
  log_print(kModule, zin::logger::LOG_DEBUG, "%s.%d 线程初始化错误了!\r\n",
            kStart, __LINE__);
  log_print(kModule, zin::logger::LOG_DEBUG, "Execute @ %s.%d faild!\r\n",
            kStart, __LINE__);
  return false;
}

// The new thread is started before the old object is let go. The init task is posted before the
// delayed update on the same loop, so OnInit runs first, and the first OnUpdate comes 1000 ms
// after posting.
bool CKernelEngine::InitializeThread() {
  std::unique_ptr<base::Thread> thread(new base::Thread("KernelEngine"));
  const bool started = thread->Start();
  // The previous object holds no running thread here (Start refuses that).
  std::unique_ptr<base::Thread> previous(std::move(thread_));
  thread_ = std::move(thread);
  // A thread that failed to start is still kept in thread_, so the next Start sees it as not
  // running and tries again.
  if (started) {
    base::MessageLoop* loop = thread_->message_loop();
    loop->PostTask(base::Location("lumokernel::CKernelEngine::InitializeThread",
                                  kSourceFile),
                   base::Bind(&CKernelEngine::DoInitTask, this));
    loop->PostDelayedTask(
        base::Location("lumokernel::CKernelEngine::InitializeThread",
                       kSourceFile),
        base::Bind(&CKernelEngine::DoUpdateTask, this), kUpdateIntervalMs);
  }
  previous.reset();
  return started;
}

// Always returns true. When the event cannot be made, no exit pass is posted and the thread is
// only stopped, so no task's OnExit runs.
bool CKernelEngine::Stop() {
  if (config_.log_stop_progress)
    log_print(kModule, zin::logger::LOG_DEBUG, "Execute @ %s.%d\r\n", kStop,
              __LINE__);
  exit_event_.Set(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!exit_event_.IsValid()) {
    log_print(kModule, zin::logger::LOG_DEBUG,
              "Execute @ %s,%d [创建退出事件失败]!\r\n", kStop, __LINE__);
  } else {
    // With no running thread nothing sets the event, so the wait below runs its full time (20000
    // ms for TesselClient) and logs the time-out.
    if (thread_ && thread_->IsRunning()) {
      thread_->message_loop()->PostTask(
          base::Location("lumokernel::CKernelEngine::Stop", kSourceFile),
          base::Bind(&CKernelEngine::DoExitTask, this));
    }
    // Only a time-out is logged; a signalled event or a failed wait goes straight on to stopping
    // the thread.
    if (::WaitForSingleObject(exit_event_.Get(), config_.exit_wait_ms) ==
        WAIT_TIMEOUT) {
      log_print(kModule, zin::logger::LOG_DEBUG,
                "Execute @ %s,%d [等待退出事件超时]!\r\n", kStop, __LINE__);
    }
    if (config_.log_stop_progress)
      log_print(kModule, zin::logger::LOG_DEBUG, "Execute @ %s.%d\r\n", kStop,
                __LINE__);
  }
  // The join lets a late exit pass finish; only then is its event closed.
  ExitThread();
  exit_event_.Close();
  log_print(kModule, zin::logger::LOG_DEBUG, "Execute @ %s.%d\r\n", kStop,
            __LINE__);
  return true;
}

// A zero thread_id marks a thread that never started, which is dropped without a stop. Either way
// thread_ ends up empty, so the next Start builds a new thread.
void CKernelEngine::ExitThread() {
  if (!thread_) return;
  if (thread_->thread_id() != 0) {
    if (config_.log_stop_progress)
      log_print(kModule, zin::logger::LOG_DEBUG, "Execute begin @ %s.%d\r\n",
                kExitThread, __LINE__);
    thread_->Stop();
    if (config_.log_stop_progress)
      log_print(kModule, zin::logger::LOG_DEBUG, "Execute start@ %s.%d\r\n",
                kExitThread, __LINE__);
  }
  thread_.reset();
}

void CKernelEngine::DoInitTask() {
  // Each call holds its own reference to the task.
  for (boost::shared_ptr<IKernelTask> task : tasks_) task->OnInit();
}

// Each pass posts its successor on the loop it runs on, so the chain ends only when that loop
// stops.
void CKernelEngine::DoUpdateTask() {
  for (boost::shared_ptr<IKernelTask> task : tasks_) task->OnUpdate();
  // The interval counts from the end of this pass.
  base::MessageLoop::current()->PostDelayedTask(
      base::Location("lumokernel::CKernelEngine::DoUpdateTask", kSourceFile),
      base::Bind(&CKernelEngine::DoUpdateTask, this), kUpdateIntervalMs);
}

// exit_signals_ counts only successful SetEvent calls. It is changed with an interlocked increment
// because the main thread reads it through exit_signals().
void CKernelEngine::DoExitTask() {
  for (boost::shared_ptr<IKernelTask> task : tasks_) task->OnExit();
  if (exit_event_.IsValid() && ::SetEvent(exit_event_.Get()))
    ::InterlockedIncrement(&exit_signals_);
}

}  // namespace lumokernel
