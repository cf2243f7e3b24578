#ifndef P2PKERNEL_KERNELENGINE_H_
#define P2PKERNEL_KERNELENGINE_H_

#include <windows.h>

#include <memory>

#include "P2PKernel/KernelTask.h"
#include "P2PKernel/ModuleStartup.h"
#include "base/ref_counted.h"
#include "base/scoped_handle.h"
#include "base/thread.h"

namespace lumokernel {

// What an edition of the host chooses for its engine.
struct KernelEngineConfig {
  // How long Stop waits for the exit pass before it logs a time-out.
  DWORD exit_wait_ms;
  // TesselClient logs Stop's entry, the end of the wait and the two lines
  // around stopping the thread; XoKernel does not.
  bool log_stop_progress;
};

// Supplied by the edition linked into the program.
KernelEngineConfig EditionEngineConfig();
void AddEditionKernelTasks(KernelTaskList* tasks);

// Runs the kernel tasks on the thread "KernelEngine": an init pass at start,
// an update pass 1000 ms after the end of the previous pass, an exit pass at
// Stop. Start and Stop run on the main thread only, never overlapping, so
// the engine takes no lock. Every closure posted to the kernel thread holds
// a reference to the engine.
//
// Start while the kernel thread runs is refused (false, nothing changes):
// two kernel threads must never run tasks at once.
class CKernelEngine : public base::RefCountedThreadSafe<CKernelEngine>,
                      public brivo_base::IModuleStartup {
 public:
  // The process-wide engine, made on first use on the main thread. g_engine
  // keeps it alive until ReleaseInstance runs at the end of the process.
  static CKernelEngine* GetInstance();
  static void ReleaseInstance();

  // The edition's tasks and settings.
  CKernelEngine();
  // Chosen tasks and settings (tests).
  CKernelEngine(const KernelTaskList& tasks, const KernelEngineConfig& config);

  bool Start() override;
  bool Stop() override;

  // How often the exit pass found its event and signalled it.
  int exit_signals() const { return exit_signals_; }

 private:
  friend class base::RefCountedThreadSafe<CKernelEngine>;
  ~CKernelEngine() override;

  bool InitializeThread();
  void ExitThread();
  void DoInitTask();
  void DoUpdateTask();
  void DoExitTask();

  std::unique_ptr<base::Thread> thread_;
  KernelTaskList tasks_;
  base::win::ScopedHandle exit_event_;
  KernelEngineConfig config_;
  volatile LONG exit_signals_;
};

// Holds the engine's one lasting reference; null until the first
// GetInstance and after ReleaseInstance.
extern CKernelEngine* g_engine;

}  // namespace lumokernel

#endif  // P2PKERNEL_KERNELENGINE_H_
