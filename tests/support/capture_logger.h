/*
 * An in-memory logger for tests. Constructing one swaps it in as the global logger, print records
 * lines, and lines, texts and print_calls return copies taken under the lock.
 */
#ifndef TESTS_SUPPORT_CAPTURE_LOGGER_H_
#define TESTS_SUPPORT_CAPTURE_LOGGER_H_

#include <string>
#include <vector>

#include "base/lock.h"
#include "baseclass/logger/LumoLogger.h"

namespace testing_support {

// An ILumoLogger that keeps every printed line in memory, installed as
// g_logger for the life of the object.
class CaptureLogger : public zin::logger::ILumoLogger {
 public:
  struct Line {
    std::string module;
    zin::logger::log_level level;
    std::string text;
  };

  explicit CaptureLogger(bool open = true,
                         zin::logger::log_level minimum = zin::logger::LOG_DEBUG);
  ~CaptureLogger() override;

  // start, stop and configure do nothing and report success.
  bool start() override { return true; }
  bool stop() override { return true; }
  bool configure(const zin::logger::log_param&) override { return true; }
  bool print(const char* module, zin::logger::log_level level,
             const char* text) override;
  bool is_open() override { return open_; }
  zin::logger::log_level get_level() override { return minimum_; }

  // These return snapshots, so lines printed later do not appear in an earlier result.
  std::vector<Line> lines();
  std::vector<std::string> texts();
  int print_calls();

 private:
  bool open_;
  zin::logger::log_level minimum_;
  // Guards lines_ against print calls from other threads while a reader copies it.
  base::Lock lock_;
  std::vector<Line> lines_;
  // The g_logger seen at construction, restored by the destructor.
  zin::logger::ILumoLogger* previous_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CAPTURE_LOGGER_H_
