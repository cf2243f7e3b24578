/*
 * Keeps the file channels by module tag, each module's output and level setting, and at most one
 * debugger channel. Lookups take string views and search the maps without building a string.
 * get_channel creates a file channel with default parameters the first time a tag is used and
 * marks that tag's setting as file output at LOG_DEBUG. Channels are handed out as
 * reference-counted pointers, so a removed channel lives on with whoever still holds it.
 */
#include "baseclass/logger/LogChannels.h"

#include "baseclass/logger/LogLine.h"

namespace zin {
namespace logger {

typedef base::scoped_refptr<InLogger> channel_ref;

bool CLogChannels::has_channel(std::string_view tag) const {
  return channels_.find(tag) != channels_.end();
}

channel_ref CLogChannels::find_channel(std::string_view tag) const {
  const auto found = channels_.find(tag);
  return found == channels_.end() ? channel_ref() : found->second;
}

void CLogChannels::add_file_channel(const log_param& param,
                                    const std::string& dir) {
  const std::string module = param_module(param);
  // A module that already has a channel keeps it, and a second parameter set for it is ignored.
  if (has_channel(module)) return;
  channels_[module] =
      new InLogger(PRINTER_FILE, param.control_type, control_threshold(param),
                   dir, module.c_str(), make_held_);
}

channel_ref CLogChannels::get_channel(std::string_view tag,
                                      const std::string& dir) {
  const auto found = channels_.find(tag);
  if (found != channels_.end()) return found->second;
  // The new channel is stored under the module name taken from the default parameters, then looked
  // up again by tag.
  add_file_channel(default_param(std::string(tag)), dir);
  // Also a module configured for the debugger only: its first line switches
  // it to its file.
  set_module_setting(tag, LOG_OUTPUT_FILE, LOG_DEBUG);
  return find_channel(tag);
}

channel_ref CLogChannels::remove_channel(std::string_view tag) {
  const auto found = channels_.find(tag);
  if (found == channels_.end()) return channel_ref();
  channel_ref channel = found->second;
  channels_.erase(found);
  return channel;
}

module_setting CLogChannels::get_module_setting(std::string_view tag) const {
  const auto found = settings_.find(tag);
  // A tag that was never set reads as output 0 at LOG_DEBUG.
  if (found == settings_.end()) return module_setting{0, LOG_DEBUG};
  return found->second;
}

void CLogChannels::set_module_setting(std::string_view tag, int32_t output,
                                      int32_t level) {
  const auto found = settings_.find(tag);
  if (found != settings_.end())
    found->second = module_setting{output, level};
  else
    settings_.emplace(std::string(tag), module_setting{output, level});
}

void CLogChannels::remove_module_setting(std::string_view tag) {
  const auto found = settings_.find(tag);
  if (found != settings_.end()) settings_.erase(found);
}

void CLogChannels::add_debug_channel(int32_t control_kind,
                                     const std::string& dir) {
  // Only the first call creates the debugger channel; later calls keep it, even with another
  // control kind.
  if (debug_channel_) return;
  debug_channel_ =
      new InLogger(PRINTER_DEBUGGER, control_kind, 1, dir, nullptr, make_held_);
}

std::vector<channel_ref> CLogChannels::file_channels() const {
  std::vector<channel_ref> files;
  // The one spare slot leaves room for the debugger channel that all_channels appends.
  files.reserve(channels_.size() + 1);
  for (const auto& entry : channels_) files.push_back(entry.second);
  return files;
}

std::vector<channel_ref> CLogChannels::all_channels() const {
  std::vector<channel_ref> all = file_channels();
  if (debug_channel_) all.push_back(debug_channel_);
  return all;
}

}  // namespace logger
}  // namespace zin
