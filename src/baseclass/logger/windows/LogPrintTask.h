#ifndef BASECLASS_LOGGER_WINDOWS_LOGPRINTTASK_H_
#define BASECLASS_LOGGER_WINDOWS_LOGPRINTTASK_H_

#include <string>
#include <string_view>

#include "base/ref_counted.h"
#include "base/thread.h"
#include "baseclass/logger/LogChannels.h"
#include "baseclass/logger/LumoLogger.h"
#include "baseclass/logger/PrintQueue.h"

namespace zin {
namespace logger {

// The engine of the logging library: a calling thread builds the whole line
// (level word, local time, executable, thread id, text) and hands it over;
// the print thread "log print task thread..." does everything else:
// routing, settings, channels, the UTF-8 conversion and the output. A
// caller never waits for a file.
//
// Lines, records, closes and the final flush go through one queue in the
// order handed over; the print thread takes them in batches (CPrintQueue),
// so that a burst of lines costs one posting and at most one wake-up.
//
// start() and stop() run on the thread that owns the logger, one after the
// other; print(), configure() and close() run on any thread, also while a
// stop runs: from its beginning they are refused. Every posted task holds a
// reference to this object.
class CLogPrintTask : public base::RefCountedThreadSafe<CLogPrintTask> {
 public:
  CLogPrintTask();

  // With logging on, prepares this run's log folder and the executable's
  // name first; then starts the print thread and tells whether it started.
  bool start();
  // Refuses further work; the print thread writes out everything accepted
  // before, then what every channel still holds, and ends; returns after it
  // has ended, whatever other threads do meanwhile. The channels stay,
  // closed: after a restart their modules write nothing more.
  void stop();

  // False, and nothing is posted, for an empty text, a tag that is missing,
  // empty or longer than 63 characters, or a print thread that is not
  // running. The level is filtered on the print thread.
  bool print(const char* module, std::string_view text, log_level level);
  // False for an invalid record (is_valid_param), a module tag longer than
  // 63 characters, or a print thread that is not running; otherwise the
  // record is applied on the print thread.
  bool configure(const log_param& param);
  // Hands over what the module's channel holds and forgets the module's
  // channel and setting; its next line makes a new channel appending to the
  // same file. False for a missing, empty or over-long tag and when the
  // print thread is not running.
  bool close(const char* module);

  // Logging switched on; set by the logger object before the first start.
  void set_enabled(bool enabled) { enabled_ = enabled; }
  // This run's log folder (no trailing backslash) and the executable's file
  // name; empty before a start with logging on.
  const std::string& log_dir() const { return log_dir_; }
  const std::string& exe_name() const { return exe_name_; }

 private:
  friend class base::RefCountedThreadSafe<CLogPrintTask>;
  // Runs after the print thread has ended: the logger object stops this
  // task before it lets go of it.
  ~CLogPrintTask();

  // Calling threads: queues the work and, when the queue was idle, posts
  // the task that takes it. False when the print thread does not run or
  // is stopping.
  bool hand_over(const char* posted_from, int32_t kind, int32_t level,
                 std::string_view tag, std::string_view body,
                 std::string_view more = std::string_view());

  // Print thread.
  void run_queued();
  void do_print(std::string_view module, log_level level, std::string_view line);
  void do_configure(const log_param& param);
  void do_close(std::string_view module);
  void final_flush();

  // Starting thread.
  void prepare_log_directory();

  base::Thread print_thread_;
  CPrintQueue queue_;
  CPrintQueue::batch batch_;  // print thread only: the batch worked off
  CLogChannels channels_;  // print thread only
  std::string log_dir_;
  bool enabled_;
  std::string exe_name_;
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_WINDOWS_LOGPRINTTASK_H_
