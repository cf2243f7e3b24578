#include "base/time.h"

#include <windows.h>

namespace base {

int64_t MonotonicNowUs() {
  LARGE_INTEGER frequency, counter;
  if (!::QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !::QueryPerformanceCounter(&counter)) {
    return static_cast<int64_t>(::GetTickCount()) * 1000;
  }
  // Split the division so that counter * 10^6 cannot overflow.
  const int64_t f = frequency.QuadPart;
  const int64_t c = counter.QuadPart;
  return (c / f) * 1000000 + (c % f) * 1000000 / f;
}

}  // namespace base
