#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <stdint.h>

namespace base {

// Monotonic time in microseconds since an arbitrary start (the performance
// counter, available since Windows 2000 and free of the 49-day tick wrap).
int64_t MonotonicNowUs();

}  // namespace base

#endif  // BASE_TIME_H_
