#ifndef P2PKERNEL_LOADBRIVOTASK_H_
#define P2PKERNEL_LOADBRIVOTASK_H_

#include <boost/shared_ptr.hpp>

#include "P2PKernel/KernelTask.h"
#include "P2PKernel/NetModule.h"

namespace lumokernel {

// Loads, starts, stops and unloads the network module on the kernel thread.
// Every init pass starts from a new holder, so the module is loaded and
// started again after each engine restart.
class CLoadBrivoTask : public IKernelTask {
 public:
  // The edition's module.
  CLoadBrivoTask();
  explicit CLoadBrivoTask(const NetModuleEdition& edition);
  ~CLoadBrivoTask() override;

  // Load and bind; give the module the window (in LoadDll) and, when there
  // is one, the command line (g_cmdline) under "ba_cmd"; then start it.
  void OnInit() override;
  void OnUpdate() override;
  // Stop (when bound, also for a module that never started) and unload.
  void OnExit() override;

 private:
  NetModuleEdition edition_;
  boost::shared_ptr<CBrivoDllLoadHelper> helper_;
};

}  // namespace lumokernel

#endif  // P2PKERNEL_LOADBRIVOTASK_H_
