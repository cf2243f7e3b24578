#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <vector>

#include "base/lock.h"

namespace base {

// Runs registered callbacks, last registered first, when it is destroyed.
// One manager exists per process; a nested one shadows the outer one until
// it is destroyed (used by tests).
class AtExitManager {
 public:
  typedef void (*AtExitCallbackType)(void*);

  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // False when no manager exists; the callback is then never run.
  static bool RegisterCallback(AtExitCallbackType func, void* param);
  static void ProcessCallbacksNow();

 private:
  struct Callback {
    AtExitCallbackType func;
    void* param;
  };

  Lock lock_;
  std::vector<Callback> stack_;
  AtExitManager* next_manager_;
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
