/*
 * Runs the pre-entry start-up steps. Each atexit registration follows its setup, so the runtime
 * undoes them in reverse: the module directory is released before its lock is deleted.
 */
#include "P2PKernel/StaticStartup.h"

#include <stdlib.h>

#include "P2PKernel/HostMain.h"
#include "P2PKernel/KernelEngine.h"
#include "baseclass/ModuleDir.h"

namespace startup_steps {

EngineReleaseStep::EngineReleaseStep() {
  ::atexit(&lumokernel::CKernelEngine::ReleaseInstance);
}

NetworkStartStep::NetworkStartStep() { InitNetwork(); }

ModuleDirStep::ModuleDirStep() {
  CreateModuleDirLock();
  ::atexit(&DeleteModuleDirLock);
  InitModuleDir();
  ::atexit(&ReleaseModuleDir);
}

}  // namespace startup_steps
