#include "xokernel/logger/LogPrintTask.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/time.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LogLine.h"
#include "xokernel/logger/HeldLineList.h"

namespace zin {
namespace logger {

namespace {

const char kPostedFrom[] = "..\\..\\baseclass\\logger\\windows\\LogPrintTask";

// The channel operations handed to the print thread. Each record carries
// the channel's address in its tag and one reference to it.
enum work_kind : int32_t {
  WORK_WRITE_LINE = 1,  // a whole line of a file channel: to UTF-8, then written
  WORK_WRITE = 2,       // a text written as it is (also the empty write of stop)
  WORK_CLOSE = 3,       // the channel's close
};

std::string_view channel_bytes(InLogger* const& channel) {
  return std::string_view(reinterpret_cast<const char*>(&channel), sizeof(channel));
}

InLogger* channel_of(const print_record& record) {
  InLogger* channel = nullptr;
  if (record.tag.size() == sizeof(channel))
    ::memcpy(&channel, record.tag.data(), sizeof(channel));
  return channel;
}

}  // namespace

std::string module_directory(const std::string& exe_path) {
  const size_t backslash = exe_path.rfind('\\');
  return backslash == std::string::npos ? std::string()
                                        : exe_path.substr(0, backslash + 1);
}

std::string get_module_directory() { return module_directory(GetOwnExecutablePath()); }

std::string format_folder_stamp_pid_first(const SYSTEMTIME& time,
                                          unsigned process_id) {
  char stamp[100];
  ::snprintf(stamp, sizeof(stamp), "%u_%4d-%02d-%02d-%02d-%02d-%02d", process_id,
             time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
             time.wSecond);
  return stamp;
}

inline namespace xo {

CLogPrintTask::CLogPrintTask()
    : print_thread_("log print task thread..."),
      channels_(&new_held_list),
      enabled_(true) {}

CLogPrintTask::~CLogPrintTask() {
  print_thread_.Stop();
  release_untaken();
}

bool CLogPrintTask::start() {
  if (enabled_) {
    prepare_log_directory();
    exe_name_ = file_name_part(GetOwnExecutablePath());  // "" without a backslash
  }
  if (!print_thread_.Start()) return false;
  queue_.open(print_thread_.message_loop());
  return true;
}

void CLogPrintTask::prepare_log_directory() {
  // "lumolog.ini" beside the executable; the run folders lie there too
  // unless "save_path" names another base.
  const std::string base = get_module_directory();
  char save_path[MAX_PATH] = "";
  ReadConfigString((base + "lumolog.ini").c_str(), "log", "save_path", nullptr,
                   save_path, sizeof(save_path));
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  log_dir_ = log_base_dir(save_path, base) + "lumolog\\" +
             get_module_base_name() + "_" +
             format_folder_stamp_pid_first(now, ::GetCurrentProcessId());
  if (!is_directory(log_dir_)) create_directories(log_dir_);
}

void CLogPrintTask::stop() {
  // From here on every hand-over is refused, so the print thread becomes
  // idle and ends whatever other threads do; the channels' closes come
  // behind every write accepted before.
  if (base::MessageLoop* loop = queue_.close()) {
    std::vector<base::scoped_refptr<InLogger>> channels;
    {
      base::AutoLock hold(channel_lock_);
      channels = channels_.file_channels();
    }
    if (base::scoped_refptr<InLogger> debugger = debug_channel())
      channels.push_back(debugger);
    try {
      // Each channel writes out what its control holds.
      for (const base::scoped_refptr<InLogger>& channel : channels) {
        push_last(WORK_CLOSE, channel.get());
        push_last(WORK_WRITE, channel.get());
      }
      loop->PostTask(base::Location("zin::logger::CLogPrintTask::stop", kPostedFrom),
                     base::Bind(&CLogPrintTask::run_queued, this));
    } catch (const std::bad_alloc&) {
      // What was not taken is given back by the destructor.
    }
  }
  print_thread_.Stop();
}

void CLogPrintTask::push_last(int32_t kind, InLogger* channel) {
  channel->AddRef();  // given back on the print thread
  try {
    queue_.push(kind, 0, channel_bytes(channel), std::string_view());
  } catch (...) {
    channel->Release();
    throw;
  }
}

bool CLogPrintTask::print(const char* module, std::string_view text,
                          log_level level) {
  if (text.empty() || !is_valid_module_tag(module)) return false;
  const std::string_view tag(module);
  const base::scoped_refptr<InLogger> channel = get_channel(tag);
  const module_setting setting = get_module_setting(tag);
  if (level < setting.level) return false;

  bool handed_over = false;
  if ((setting.output & LOG_OUTPUT_FILE) && channel) {
    SYSTEMTIME now;
    base::LocalTimeNow(&now);
    line_prefix prefix;
    format_line_prefix(&prefix, level_name(level), now, exe_name_,
                       ::GetCurrentThreadId());
    handed_over = hand_over("zin::logger::CLogPrintTask::print", WORK_WRITE_LINE,
                            channel.get(), prefix.view(), text);
  }
  // Also when the file took the line: a module may have both outputs.
  if (setting.output & LOG_OUTPUT_DEBUGGER) {
    if (base::scoped_refptr<InLogger> debugger = debug_channel()) {
      if (hand_over("zin::logger::CLogPrintTask::print", WORK_WRITE,
                    debugger.get(), text))
        handed_over = true;
    }
  }
  return handed_over;
}

bool CLogPrintTask::configure(const log_param& param) {
  if (!is_valid_param(param)) return false;
  const std::string module = param_module(param);
  if (module.size() > kMaxModuleTagLength) return false;
  set_module_setting(module, param.output, param.level);
  bool file_made = false;
  if (param.output & LOG_OUTPUT_FILE) {
    if (module.empty() || param_name(param).empty()) return false;
    add_file_channel(param);
    file_made = true;
  }
  if (param.output & LOG_OUTPUT_DEBUGGER) {
    base::AutoLock hold(settings_lock_);
    channels_.add_debug_channel(param.control_type, log_dir_);
  }
  return file_made;
}

bool CLogPrintTask::has_channel(std::string_view tag) {
  base::AutoLock hold(channel_lock_);
  return channels_.has_channel(tag);
}

base::scoped_refptr<InLogger> CLogPrintTask::find_channel(std::string_view tag) {
  base::AutoLock hold(channel_lock_);
  return channels_.find_channel(tag);
}

void CLogPrintTask::add_file_channel(const log_param& param) {
  // The test for an existing channel and the insertion under one hold.
  base::AutoLock hold(channel_lock_);
  channels_.add_file_channel(param, log_dir_);
}

void CLogPrintTask::set_module_setting(std::string_view tag, int32_t output,
                                       int32_t level) {
  base::AutoLock hold(settings_lock_);
  channels_.set_module_setting(tag, output, level);
}

module_setting CLogPrintTask::get_module_setting(std::string_view tag) {
  base::AutoLock hold(settings_lock_);
  return channels_.get_module_setting(tag);
}

base::scoped_refptr<InLogger> CLogPrintTask::get_channel(std::string_view tag) {
  // Not atomic as a whole: two threads with a module's first line both make
  // its channel (only one is kept) and both reset its setting. The setting
  // comes first: a thread that finds the channel then finds its setting
  // too, instead of none, which would drop its line.
  if (!has_channel(tag)) {
    set_module_setting(tag, LOG_OUTPUT_FILE, LOG_DEBUG);
    add_file_channel(default_param(std::string(tag)));
  }
  return find_channel(tag);
}

base::scoped_refptr<InLogger> CLogPrintTask::debug_channel() {
  base::AutoLock hold(settings_lock_);
  return channels_.debug_channel();
}

bool CLogPrintTask::hand_over(const char* posted_from, int32_t kind,
                              InLogger* channel, std::string_view body,
                              std::string_view more) {
  if (!queue_.is_open()) return false;
  channel->AddRef();  // given back on the print thread
  if (queue_.hand_over(
          base::Location(posted_from, kPostedFrom),
          [this] { return base::Bind(&CLogPrintTask::run_queued, this); }, kind,
          0, channel_bytes(channel), body, more))
    return true;
  channel->Release();
  return false;
}

void CLogPrintTask::run_queued() {
  print_record record;
  while (queue_.take(&batch_, CPrintQueue::kLingerUs)) {
    while (batch_.next(&record)) {
      InLogger* channel = channel_of(record);
      if (!channel) continue;
      switch (record.kind) {
        case WORK_WRITE_LINE:
          if (is_ascii(record.body))
            channel->write(record.body);
          else
            channel->write(ansi_to_utf8(record.body));
          break;
        case WORK_WRITE:
          channel->write(record.body);
          break;
        case WORK_CLOSE:
          channel->close();
          break;
      }
      channel->Release();
    }
  }
}

void CLogPrintTask::release_untaken() {
  CPrintQueue::batch rest;
  print_record record;
  while (queue_.take(&rest))
    while (rest.next(&record))
      if (InLogger* channel = channel_of(record)) channel->Release();
}

}  // namespace xo

}  // namespace logger
}  // namespace zin
