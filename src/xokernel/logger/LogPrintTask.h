#ifndef XOKERNEL_LOGGER_LOGPRINTTASK_H_
#define XOKERNEL_LOGGER_LOGPRINTTASK_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/ref_counted.h"
#include "base/thread.h"
#include "baseclass/logger/InLogger.h"
#include "baseclass/logger/LogChannels.h"
#include "baseclass/logger/LumoLogger.h"
#include "baseclass/logger/PrintQueue.h"

namespace zin {
namespace logger {
// XoKernel's logging classes carry the names of TesselClient's; the inner
// namespace keeps their linker names apart all the same, so a program that
// ever linked both would fail to link instead of mixing them up.
inline namespace xo {

// XoKernel's print task. A calling thread does the routing itself: it looks
// up the module's channel and setting, filters by level and hands only the
// channel writes to the print thread "log print task thread...". The file
// channels are guarded by channel_lock_, the settings and the debugger
// channel by settings_lock_; no step holds both, and nothing is handed over
// while one is held. The print thread touches the channels only, never the
// maps.
//
// A module's line may go both to its file (the whole line, as UTF-8) and to
// the debugger (the text alone, in the ANSI code page). configure takes
// effect at once, also before start and after stop. There is no close of
// a module: a channel stays until the print task goes. stop hands every
// channel a close and an empty write, so each writes out what it holds.
//
// start() and stop() run on the thread that owns the logger; print() and
// configure() run on any thread, also while a stop runs: from its
// beginning no write is accepted.
class CLogPrintTask : public base::RefCountedThreadSafe<CLogPrintTask> {
 public:
  CLogPrintTask();

  // With logging on, prepares this run's log folder and the executable's
  // name first; then starts the print thread and tells whether it started.
  bool start();
  // Refuses further writes, hands every channel its close and empty write,
  // lets the print thread run everything accepted and end; returns after it
  // has ended, whatever other threads do meanwhile.
  void stop();

  // True when a write went to the print thread. False for an empty text, a
  // tag that is missing, empty or longer than 63 characters, a level below
  // the module's minimum, a module whose setting selects no output it has,
  // and a print thread that does not run (the lookup and filter happen all
  // the same; the writes are dropped).
  bool print(const char* module, std::string_view text, log_level level);
  // Stores the module's setting; with the file bit makes its file channel
  // (unless it has one) and gives true; with the debugger bit makes the one
  // debugger channel (unless there is one). False for an invalid record, a
  // module tag longer than 63 characters, a file request without module or
  // name (the setting is stored all the same) and a request without the
  // file bit.
  bool configure(const log_param& param);

  // Logging switched on; set by the logger object before the first start.
  void set_enabled(bool enabled) { enabled_ = enabled; }
  // This run's log folder (no trailing backslash) and the executable's file
  // name; empty before a start with logging on.
  const std::string& log_dir() const { return log_dir_; }
  const std::string& exe_name() const { return exe_name_; }

 private:
  friend class base::RefCountedThreadSafe<CLogPrintTask>;
  ~CLogPrintTask();

  // Calling threads; each takes its lock for the one step.
  bool has_channel(std::string_view tag);
  base::scoped_refptr<InLogger> find_channel(std::string_view tag);
  void add_file_channel(const log_param& param);
  void set_module_setting(std::string_view tag, int32_t output, int32_t level);
  module_setting get_module_setting(std::string_view tag);
  // The tag's file channel, made from the default record (and the tag's
  // setting reset to file output at level 1) when it has none.
  base::scoped_refptr<InLogger> get_channel(std::string_view tag);
  base::scoped_refptr<InLogger> debug_channel();

  // Queues one channel operation for the print thread; the record holds a
  // reference to the channel until the print thread has run it. False when
  // the print thread does not run or is stopping.
  bool hand_over(const char* posted_from, int32_t kind, InLogger* channel,
                 std::string_view body, std::string_view more = std::string_view());
  // stop(), once the queue is closed: queues a channel operation without
  // a body behind everything accepted.
  void push_last(int32_t kind, InLogger* channel);
  // Print thread.
  void run_queued();
  // Gives back the channel references of records never run.
  void release_untaken();

  // Starting thread.
  void prepare_log_directory();

  base::Thread print_thread_;
  CPrintQueue queue_;
  CPrintQueue::batch batch_;  // print thread only: the batch worked off
  // The file channels (channel_lock_) and the settings with the debugger
  // channel (settings_lock_).
  CLogChannels channels_;
  base::Lock channel_lock_;
  base::Lock settings_lock_;
  std::string log_dir_;
  bool enabled_;
  std::string exe_name_;
};

}  // namespace xo

// The folder part of |exe_path| with its trailing backslash; "" when the
// path holds no backslash.
std::string module_directory(const std::string& exe_path);
// The executable's folder with its trailing backslash; "" when the system
// cannot tell.
std::string get_module_directory();
// The stamp of XoKernel's run folder, the process id first:
// "%u_%4d-%02d-%02d-%02d-%02d-%02d".
std::string format_folder_stamp_pid_first(const SYSTEMTIME& time,
                                          unsigned process_id);

}  // namespace logger
}  // namespace zin

#endif  // XOKERNEL_LOGGER_LOGPRINTTASK_H_
