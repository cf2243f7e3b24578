#include "support/test_util.h"

#include "base/time.h"

namespace testing_support {

bool WaitUntil(const std::function<bool()>& done, DWORD timeout_ms) {
  const double deadline = NowMs() + timeout_ms;
  for (;;) {
    if (done()) return true;
    if (NowMs() > deadline) return false;
    ::Sleep(5);
  }
}

double NowMs() { return base::MonotonicNowUs() / 1000.0; }

}  // namespace testing_support
