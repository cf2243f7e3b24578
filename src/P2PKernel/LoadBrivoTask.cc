/*
 * Drives one network-module holder through the engine passes. OnInit builds a new holder, loads
 * it, hands over g_cmdline through a temporary P2P-file object when there is one, and starts the
 * module. OnExit stops and unloads it.
 */
#include "P2PKernel/LoadBrivoTask.h"

#include "P2PKernel/HostGlobals.h"

namespace lumokernel {

CLoadBrivoTask::CLoadBrivoTask() : CLoadBrivoTask(EditionNetModule()) {}

CLoadBrivoTask::CLoadBrivoTask(const NetModuleEdition& edition)
    : edition_(edition) {}

CLoadBrivoTask::~CLoadBrivoTask() {}

void CLoadBrivoTask::OnInit() {
  // A holder left from a Stop without exit pass stops its module first.
  helper_.reset();
  helper_.reset(new CBrivoDllLoadHelper(edition_));
  // When loading fails, the partly bound holder stays in helper_ until OnExit or the next OnInit
  // releases it.
  if (!helper_->LoadDll()) return;

  if (!g_cmdline.empty()) {
    void* file = helper_->CreateP2PFile();
    HandOverCommandLine(static_cast<IP2PFile*>(file), edition_.command_line,
                        g_cmdline);
    helper_->DeleteP2PFile(file);
  }
  helper_->StartModule();
}

void CLoadBrivoTask::OnUpdate() {}

void CLoadBrivoTask::OnExit() {
  if (!helper_) return;
  helper_->StopModule();
  helper_->Unload();
  helper_.reset();
}

}  // namespace lumokernel
