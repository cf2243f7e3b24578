#ifndef TESTS_SUPPORT_TEST_UTIL_H_
#define TESTS_SUPPORT_TEST_UTIL_H_

#include <windows.h>

#include <functional>
#include <string>

namespace testing_support {

// Polls |done| until it holds or |timeout_ms| has passed; true when it held.
bool WaitUntil(const std::function<bool()>& done, DWORD timeout_ms = 10000);

// Milliseconds from a monotonic clock.
double NowMs();

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEST_UTIL_H_
