#ifndef XOKERNEL_LUMOCHECKTASK_H_
#define XOKERNEL_LUMOCHECKTASK_H_

#include <windows.h>

#include "P2PKernel/KernelTask.h"

namespace lumokernel {

// Starts the update helper "LumoUpd.exe" from the data folder when the
// engine starts and again at the first update pass more than 300000 ms after
// the previous attempt, when "check_lumostream" is set. Runs after the load
// task on the kernel thread. The helper is never waited for or stopped.
class CLumoCheckTask : public IKernelTask {
 public:
  CLumoCheckTask();
  ~CLumoCheckTask() override;

  void OnInit() override;
  void OnUpdate() override;
  void OnExit() override;

  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  DWORD last_launch_tick_;  // after the last attempt; 0: none yet
};

// Whether an update pass at |now| launches again: no attempt yet, or more
// than 300000 ms since the last one (unsigned difference, so the 49-day
// wrap of the tick count does no harm).
bool IsUpdateLaunchDue(DWORD last_launch_tick, DWORD now);

// Starts the helper when it is there and logs the outcome.
void LaunchUpdater();

}  // namespace lumokernel

#endif  // XOKERNEL_LUMOCHECKTASK_H_
