#ifndef BENCH_BENCH_UTIL_H_
#define BENCH_BENCH_UTIL_H_

// Pieces the benchmarks share.

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace bench {

// The middle value; for an even count, the mean of the two middle ones.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The machine's load average over 1, 5 and 15 minutes, read from Linux
// through Wine's drive Z:; "unknown" when it cannot be read.
inline std::string LoadAverage() {
  const std::string load = testing_support::ReadFileBytes("Z:\\proc\\loadavg");
  const size_t third = load.find(' ', load.find(' ', load.find(' ') + 1) + 1);
  return third == std::string::npos ? "unknown" : load.substr(0, third);
}

}  // namespace bench

#endif  // BENCH_BENCH_UTIL_H_
