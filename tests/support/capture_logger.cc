/*
 * Installs itself as g_logger for the object's lifetime and puts the previous logger back on
 * destruction. Every print call is appended under lock_, and the readers copy under the same lock,
 * so lines printed from other threads arrive whole.
 */
#include "support/capture_logger.h"

namespace testing_support {

CaptureLogger::CaptureLogger(bool open, zin::logger::log_level minimum)
    : open_(open), minimum_(minimum), previous_(g_logger) {
  g_logger = this;
}

// Loggers nested on one thread must end in reverse order of creation; ending an outer one first
// leaves g_logger set to the inner one's saved pointer.
CaptureLogger::~CaptureLogger() { g_logger = previous_; }

bool CaptureLogger::print(const char* module, zin::logger::log_level level,
                          const char* text) {
  base::AutoLock hold(lock_);
  lines_.push_back(Line{module, level, text});
  return true;
}

std::vector<CaptureLogger::Line> CaptureLogger::lines() {
  base::AutoLock hold(lock_);
  return lines_;
}

std::vector<std::string> CaptureLogger::texts() {
  base::AutoLock hold(lock_);
  std::vector<std::string> out;
  for (const Line& line : lines_) out.push_back(line.text);
  return out;
}

int CaptureLogger::print_calls() {
  base::AutoLock hold(lock_);
  return static_cast<int>(lines_.size());
}

}  // namespace testing_support
