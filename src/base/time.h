#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <stdint.h>
#include <windows.h>

namespace base {

// Monotonic time in microseconds since an arbitrary start (the performance
// counter, available since Windows 2000 and free of the 49-day tick wrap).
int64_t MonotonicNowUs();

// The local time that GetLocalTime gives, for callers that ask for it at a
// high rate from several threads: the system time, with the local date and
// time of its second asked from the system at most once per second of
// system time (under Wine each GetLocalTime asks for the zone, under a
// lock of its own). A change of the zone setting itself shows from the
// next second on.
void LocalTimeNow(SYSTEMTIME* local);

}  // namespace base

#endif  // BASE_TIME_H_
