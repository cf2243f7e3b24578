/*
 * Calling threads format their work (lines, settings, closes) and hand it to a CPrintQueue as
 * records; one print thread runs run_queued, which takes batches and dispatches each record by
 * kind to do_print, do_configure, do_close or final_flush, all working on channels_ and log_dir_.
 * start() must come first: it prepares the log directory, starts the thread and only then opens
 * the queue, so every hand-over before it, or after a failed start, returns false. stop() closes
 * the queue, queues a final flush behind everything accepted, and stops the thread.
 */
#include "baseclass/logger/windows/LogPrintTask.h"

#include <string.h>
#include <windows.h>

#include <new>
#include <utility>

#include "base/callback.h"
#include "base/location.h"
#include "base/time.h"
#include "baseclass/DataDirs.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LogLine.h"

namespace zin {
namespace logger {

namespace {

// Second part of each posting's base::Location, beside the calling method's name.
const char kPostedFrom[] = "..\\..\\baseclass\\logger\\windows\\LogPrintTask";

// The kinds of queued work, run in the order handed over.
enum work_kind : int32_t {
  WORK_PRINT = 1,      // a complete line of a module, ANSI code page
  WORK_CONFIGURE = 2,  // a copy of a log_param
  WORK_CLOSE = 3,      // a module tag
  WORK_FLUSH = 4,      // the final flush of a stop
};

}  // namespace

// With enabled_ true, start() prepares the log directory and takes the executable's name.
CLogPrintTask::CLogPrintTask()
    : print_thread_("log print task thread..."), enabled_(true) {}

CLogPrintTask::~CLogPrintTask() {}

bool CLogPrintTask::start() {
  if (enabled_) {
    prepare_log_directory();
    const std::string path = GetOwnExecutablePath();
    // A path without a backslash leaves exe_name_ as it was, and line prefixes use that.
    if (path.find('\\') != std::string::npos) exe_name_ = file_name_part(path);
  }
  if (!print_thread_.Start()) return false;
  queue_.open(print_thread_.message_loop());
  return true;
}

void CLogPrintTask::prepare_log_directory() {
  char save_path[MAX_PATH] = "";
  ReadConfigString("lumolog.ini", "log", "save_path", nullptr, save_path,
                   sizeof(save_path));
  // With no save_path, logs go under the data directory; the directory name joins the module name
  // with a stamp of the local time and process id.
  const std::string base =
      save_path[0] ? log_base_dir(save_path, std::string()) : GetDataDir();
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  log_dir_ = base + "lumolog\\" + get_module_base_name() + "_" +
             format_folder_stamp(now, ::GetCurrentProcessId());
  // Created only when missing, so a rerun with the same name reuses it.
  if (!is_directory(log_dir_)) create_directories(log_dir_);
}

void CLogPrintTask::stop() {
  // From here on every hand-over is refused, so the print thread becomes
  // idle and ends whatever other threads do; the final flush comes behind
  // every record accepted before.
  if (base::MessageLoop* loop = queue_.close()) {
    try {
      // Plain push, since the closed queue refuses hand-overs; close() has waited for pending
      // postings, so the flush lands behind every accepted record and the one posted task takes
      // them all.
      queue_.push(WORK_FLUSH, 0, std::string_view(), std::string_view());
      loop->PostTask(base::Location("zin::logger::CLogPrintTask::stop", kPostedFrom),
                     base::Bind(&CLogPrintTask::run_queued, this));
    } catch (const std::bad_alloc&) {
      // Without memory for them the lines and the flush wait for a restart.
    }
  }
  print_thread_.Stop();
}

bool CLogPrintTask::hand_over(const char* posted_from, int32_t kind,
                              int32_t level, std::string_view tag,
                              std::string_view body, std::string_view more) {
  // The closure is made and posted only when the push found the queue idle, so a burst of lines
  // costs one task.
  return queue_.hand_over(
      base::Location(posted_from, kPostedFrom),
      [this] { return base::Bind(&CLogPrintTask::run_queued, this); }, kind,
      level, tag, body, more);
}

bool CLogPrintTask::print(const char* module, std::string_view text,
                          log_level level) {
  if (text.empty() || !is_valid_module_tag(module)) return false;
  // Early test so a closed queue costs no prefix formatting; the hand-over tests again under the
  // locks.
  if (!queue_.is_open()) return false;
  SYSTEMTIME now;
  base::LocalTimeNow(&now);
  line_prefix prefix;
  // Built on the calling thread, so the time and thread id are the caller's, not the print
  // thread's.
  format_line_prefix(&prefix, level_name(level), now, exe_name_,
                     ::GetCurrentThreadId());
  // The queue joins prefix and text into one record body, which do_print writes as one line.
  return hand_over("zin::logger::CLogPrintTask::print", WORK_PRINT, level,
                   module, prefix.view(), text);
}

bool CLogPrintTask::configure(const log_param& param) {
  if (!is_valid_param(param)) return false;
  if (param_module(param).size() > kMaxModuleTagLength) return false;
  // The log_param travels as raw bytes, so it must stay copyable with memcpy; run_queued checks
  // the size before copying it back.
  return hand_over("zin::logger::CLogPrintTask::configure", WORK_CONFIGURE, 0,
                   std::string_view(),
                   std::string_view(reinterpret_cast<const char*>(&param),
                                    sizeof(param)));
}

bool CLogPrintTask::close(const char* module) {
  if (!is_valid_module_tag(module)) return false;
  return hand_over("zin::logger::CLogPrintTask::close", WORK_CLOSE, 0, module,
                   std::string_view());
}

void CLogPrintTask::run_queued() {
  print_record record;
  // Each take lingers up to kLingerUs; false means the queue went idle, and the next hand-over
  // posts a new task.
  while (queue_.take(&batch_, CPrintQueue::kLingerUs)) {
    while (batch_.next(&record)) {
      switch (record.kind) {
        case WORK_PRINT:
          do_print(record.tag, static_cast<log_level>(record.level), record.body);
          break;
        case WORK_CONFIGURE: {
          log_param param;
          // A body of the wrong size is skipped, not read.
          if (record.body.size() != sizeof(param)) break;
          ::memcpy(&param, record.body.data(), sizeof(param));
          do_configure(param);
          break;
        }
        case WORK_CLOSE:
          do_close(record.tag);
          break;
        case WORK_FLUSH:
          final_flush();
          break;
      }
    }
  }
}

void CLogPrintTask::do_print(std::string_view module, log_level level,
                             std::string_view line) {
  const base::scoped_refptr<InLogger> channel =
      channels_.get_channel(module, log_dir_);
  const module_setting setting = channels_.get_module_setting(module);
  // Lines below the module's level are dropped.
  if (level < setting.level) return;
  // One output per line; the file wins over the debugger.
  if (setting.output & LOG_OUTPUT_FILE) {
    // Without a channel the line is lost, with no fall back to the debugger.
    if (!channel) return;
    // ANSI text is converted to UTF-8 only when a byte is outside ASCII.
    if (is_ascii(line))
      channel->write(line);
    else
      channel->write(ansi_to_utf8(line));
  } else if (setting.output & LOG_OUTPUT_DEBUGGER) {
    if (InLogger* debugger = channels_.debug_channel()) debugger->write(line);
  }
}

void CLogPrintTask::do_configure(const log_param& param) {
  const std::string module = param_module(param);
  channels_.set_module_setting(module, param.output, param.level);
  if (param.output & LOG_OUTPUT_FILE) {
    // File output needs both a module and a file name; otherwise only the setting is kept.
    if (!module.empty() && !param_name(param).empty())
      channels_.add_file_channel(param, log_dir_);
  } else if (param.output & LOG_OUTPUT_DEBUGGER) {
    channels_.add_debug_channel(param.control_type, log_dir_);
  }
}

void CLogPrintTask::do_close(std::string_view module) {
  if (base::scoped_refptr<InLogger> channel = channels_.remove_channel(module)) {
    channel->close();
    channel->write(std::string_view());
  }
  // The setting goes even when the module had no channel.
  channels_.remove_module_setting(module);
}

void CLogPrintTask::final_flush() {
  // Like do_close for every channel, but channels and settings stay registered.
  for (const base::scoped_refptr<InLogger>& channel : channels_.all_channels()) {
    channel->close();
    channel->write(std::string_view());
  }
}

}  // namespace logger
}  // namespace zin
