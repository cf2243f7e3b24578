#ifndef BASECLASS_LOGGER_INLOGGER_H_
#define BASECLASS_LOGGER_INLOGGER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/ref_counted.h"
#include "baseclass/logger/LogPrinter.h"
#include "baseclass/logger/PrintControl.h"

namespace zin {
namespace logger {

// Printer types and control kinds by number: the same numbers as
// log_param's output bits and control_type.
enum printer_type : int32_t {
  PRINTER_FILE = 1,      // CLogPrinterFile
  PRINTER_DEBUGGER = 4,  // CLogPrinterDebugTrace
};
enum control_kind : int32_t {
  CONTROL_KIND_COUNT = 1,  // CCountControl
  CONTROL_KIND_SIZE = 2,   // CSizeControl
};

// The printer of a type (null for other types); |dir| and |file_name| serve
// the file printer only.
CLogPrinter* new_log_printer(int32_t type, const std::string& dir,
                             const char* file_name);
// The control of a kind (null for other kinds). A size control's limit is
// |threshold| sign-extended, so a negative one is never reached; a count
// control's is |threshold| taken as unsigned.
CPrintControl* new_print_control(int32_t kind, int32_t threshold,
                                 held_lines_factory make_held = &new_held_text);

// An output channel: one printer fed through one print control. It receives
// finished lines and passes them on whole, several at once when its control
// holds them back. Used by one thread at a time; only the reference count
// is shared between threads.
class InLogger : public base::RefCountedThreadSafe<InLogger> {
 public:
  // Other printer types or control kinds leave that part out, and a channel
  // without a printer or a control outputs nothing.
  InLogger(int32_t printer_type, int32_t control_kind, int32_t threshold,
           const std::string& dir, const char* file_name,
           held_lines_factory make_held = &new_held_text);
  // Takes ownership of both; either may be null.
  InLogger(CLogPrinter* printer, CPrintControl* control);

  // Before close: an empty line does nothing; any other is appended and, once
  // the control is full, everything held is printed in one go. After close:
  // the line is ignored and whatever is still held is printed.
  void write(std::string_view line);
  // From now on a write hands over what is held instead of adding to it.
  void close() { closing_ = true; }
  bool is_closing() const { return closing_; }

  CLogPrinter* printer() const { return printer_.get(); }

 private:
  friend class base::RefCountedThreadSafe<InLogger>;
  ~InLogger();

  void print_held();

  std::unique_ptr<CPrintControl> control_;
  std::unique_ptr<CLogPrinter> printer_;
  bool closing_;
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_INLOGGER_H_
