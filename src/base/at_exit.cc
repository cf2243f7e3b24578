#include "base/at_exit.h"

namespace base {

namespace {
AtExitManager* g_top_manager = nullptr;
}  // namespace

AtExitManager::AtExitManager() : next_manager_(g_top_manager) {
  g_top_manager = this;
}

AtExitManager::~AtExitManager() {
  if (g_top_manager != this) return;
  ProcessCallbacksNow();
  g_top_manager = next_manager_;
}

bool AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  if (!g_top_manager || !func) return false;
  AutoLock hold(g_top_manager->lock_);
  g_top_manager->stack_.push_back(Callback{func, param});
  return true;
}

void AtExitManager::ProcessCallbacksNow() {
  if (!g_top_manager) return;
  // Callbacks may register further callbacks: take them out under the lock
  // and run them outside it until none is left.
  for (;;) {
    std::vector<Callback> callbacks;
    {
      AutoLock hold(g_top_manager->lock_);
      callbacks.swap(g_top_manager->stack_);
    }
    if (callbacks.empty()) return;
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it)
      it->func(it->param);
  }
}

}  // namespace base
