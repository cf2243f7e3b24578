#include "base/time.h"

#include <windows.h>

namespace base {

namespace {

// Fixed when the system starts, so asked once; 0 without a counter.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    return ::QueryPerformanceFrequency(&value) && value.QuadPart > 0 ? value.QuadPart : 0;
  }();
  return frequency;
}

}  // namespace

int64_t MonotonicNowUs() {
  const int64_t f = CounterFrequency();
  LARGE_INTEGER counter;
  if (f == 0 || !::QueryPerformanceCounter(&counter))
    return static_cast<int64_t>(::GetTickCount()) * 1000;
  // Split the division so that counter * 10^6 cannot overflow.
  const int64_t c = counter.QuadPart;
  return (c / f) * 1000000 + (c % f) * 1000000 / f;
}

}  // namespace base
