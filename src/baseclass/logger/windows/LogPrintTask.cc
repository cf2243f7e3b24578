#include "baseclass/logger/windows/LogPrintTask.h"

#include <windows.h>

#include <utility>

#include "base/callback.h"
#include "base/location.h"
#include "baseclass/DataDirs.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LogLine.h"

namespace zin {
namespace logger {

namespace {

const char kPostedFrom[] = "..\\..\\baseclass\\logger\\windows\\LogPrintTask";

// The own executable's path; "" when the system call fails.
std::string module_path() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof(path));
  return std::string(path, length);
}

bool is_directory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string get_module_base_name() { return module_base_name(module_path()); }

CLogPrintTask::CLogPrintTask()
    : print_thread_("log print task thread..."), enabled_(true) {}

CLogPrintTask::~CLogPrintTask() {}

bool CLogPrintTask::start() {
  if (enabled_) {
    prepare_log_directory();
    const std::string path = module_path();
    if (path.find('\\') != std::string::npos) exe_name_ = file_name_part(path);
  }
  return print_thread_.Start();
}

void CLogPrintTask::prepare_log_directory() {
  char save_path[MAX_PATH] = "";
  ReadConfigString("lumolog.ini", "log", "save_path", nullptr, save_path,
                   sizeof(save_path));
  const std::string base =
      save_path[0] ? log_base_dir(save_path, std::string()) : GetDataDir();
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  log_dir_ = base + "lumolog\\" + get_module_base_name() + "_" +
             format_folder_stamp(now, ::GetCurrentProcessId());
  if (!is_directory(log_dir_)) create_directories(log_dir_);
}

void CLogPrintTask::stop() {
  if (base::MessageLoop* loop = print_thread_.message_loop()) {
    loop->PostTask(base::Location("zin::logger::CLogPrintTask::stop", kPostedFrom),
                   base::Bind(&CLogPrintTask::final_flush, this));
  }
  print_thread_.Stop();
}

bool CLogPrintTask::print(const char* module, const std::string& text,
                          log_level level) {
  if (text.empty() || !is_valid_module_tag(module)) return false;
  base::MessageLoop* loop = print_thread_.message_loop();
  if (!loop) return false;
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  std::string line;
  line.reserve(48 + exe_name_.size() + text.size());
  append_line_prefix(&line, level_name(level), now, exe_name_,
                     ::GetCurrentThreadId());
  line.append(text);
  // The line is moved into the task, not copied.
  base::scoped_refptr<CLogPrintTask> self(this);
  loop->PostTask(
      base::Location("zin::logger::CLogPrintTask::print", kPostedFrom),
      base::MakeClosure([self, tag = std::string(module), level,
                         line = std::move(line)] {
        self->do_print(tag, level, line);
      }));
  return true;
}

bool CLogPrintTask::configure(const log_param& param) {
  if (!is_valid_param(param)) return false;
  if (param_module(param).size() > kMaxModuleTagLength) return false;
  base::MessageLoop* loop = print_thread_.message_loop();
  if (!loop) return false;
  loop->PostTask(
      base::Location("zin::logger::CLogPrintTask::configure", kPostedFrom),
      base::Bind(&CLogPrintTask::do_configure, this, param));
  return true;
}

bool CLogPrintTask::close(const char* module) {
  if (!is_valid_module_tag(module)) return false;
  base::MessageLoop* loop = print_thread_.message_loop();
  if (!loop) return false;
  loop->PostTask(
      base::Location("zin::logger::CLogPrintTask::close", kPostedFrom),
      base::Bind(&CLogPrintTask::do_close, this, std::string(module)));
  return true;
}

void CLogPrintTask::do_print(const std::string& module, log_level level,
                             const std::string& line) {
  const base::scoped_refptr<InLogger> channel =
      channels_.get_channel(module, log_dir_);
  const module_setting setting = channels_.get_module_setting(module);
  if (level < setting.level) return;
  // One output per line; the file wins over the debugger.
  if (setting.output & LOG_OUTPUT_FILE) {
    if (channel) channel->write(ansi_to_utf8(line));
  } else if (setting.output & LOG_OUTPUT_DEBUGGER) {
    if (InLogger* debugger = channels_.debug_channel()) debugger->write(line);
  }
}

void CLogPrintTask::do_configure(const log_param& param) {
  const std::string module = param_module(param);
  channels_.set_module_setting(module, param.output, param.level);
  if (param.output & LOG_OUTPUT_FILE) {
    if (!module.empty() && !param_name(param).empty())
      channels_.add_file_channel(param, log_dir_);
  } else if (param.output & LOG_OUTPUT_DEBUGGER) {
    channels_.add_debug_channel(param.control_type, log_dir_);
  }
}

void CLogPrintTask::do_close(const std::string& module) {
  if (base::scoped_refptr<InLogger> channel = channels_.remove_channel(module)) {
    channel->close();
    channel->write(std::string());
  }
  channels_.remove_module_setting(module);
}

void CLogPrintTask::final_flush() {
  for (const base::scoped_refptr<InLogger>& channel : channels_.all_channels()) {
    channel->close();
    channel->write(std::string());
  }
}

}  // namespace logger
}  // namespace zin
