#ifndef BASECLASS_LOGGER_LOGCHANNELS_H_
#define BASECLASS_LOGGER_LOGCHANNELS_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/ref_counted.h"
#include "baseclass/logger/InLogger.h"
#include "baseclass/logger/LumoLogger.h"
#include "baseclass/logger/PrintControl.h"

namespace zin {
namespace logger {

// A module's output flags (log_param's output bits; only the low byte is
// tested) and minimum level.
struct module_setting {
  int32_t output;
  int32_t level;
};

// The per-module file channels and settings of a print task, and its one
// debugger channel. No locks: the print task orders all access to it (the
// file channels are one part and the settings with the debugger channel
// another, so that one print task may guard each part by a lock of its
// own).
class CLogChannels {
 public:
  explicit CLogChannels(held_lines_factory make_held = &new_held_text)
      : make_held_(make_held) {}
  CLogChannels(const CLogChannels&) = delete;
  CLogChannels& operator=(const CLogChannels&) = delete;

  bool has_channel(std::string_view tag) const;
  base::scoped_refptr<InLogger> find_channel(std::string_view tag) const;
  // Makes the file channel of param.module, writing into |dir|, unless the
  // module has one; an existing channel keeps its control and threshold.
  // The file is named after the module, not after param.name.
  void add_file_channel(const log_param& param, const std::string& dir);
  // The tag's file channel. A missing one is made from the default record,
  // and the tag's setting then becomes {file, level 1}, replacing any.
  base::scoped_refptr<InLogger> get_channel(std::string_view tag,
                                 const std::string& dir);
  // Removes the tag's channel and returns it (null when there was none).
  base::scoped_refptr<InLogger> remove_channel(std::string_view tag);

  // {0, 1} (no output) for a tag without a setting.
  module_setting get_module_setting(std::string_view tag) const;
  void set_module_setting(std::string_view tag, int32_t output,
                          int32_t level);
  void remove_module_setting(std::string_view tag);

  InLogger* debug_channel() const { return debug_channel_.get(); }
  // Makes the debugger channel (threshold 1) unless one exists.
  void add_debug_channel(int32_t control_kind, const std::string& dir);

  // Every file channel in tag order.
  std::vector<base::scoped_refptr<InLogger>> file_channels() const;
  // Every file channel in tag order, then the debugger channel if any.
  std::vector<base::scoped_refptr<InLogger>> all_channels() const;

 private:
  held_lines_factory make_held_;
  // Byte-wise order; looked up by string views without a copy.
  std::map<std::string, base::scoped_refptr<InLogger>, std::less<>> channels_;
  base::scoped_refptr<InLogger> debug_channel_;
  std::map<std::string, module_setting, std::less<>> settings_;
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_LOGCHANNELS_H_
