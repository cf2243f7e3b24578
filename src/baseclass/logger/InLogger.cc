/*
 * Builds log channels from numeric printer and control codes. Each channel runs lines through a
 * control that holds text until it reports full, then hands everything held to the printer at
 * once. Unknown codes give null parts, and write then does nothing.
 */
#include "baseclass/logger/InLogger.h"

namespace zin {
namespace logger {

CLogPrinter* new_log_printer(int32_t type, const std::string& dir,
                             const char* file_name) {
  if (type == PRINTER_FILE) {
    CLogPrinterFile* file = new CLogPrinterFile(file_name);
    file->set_dir(dir);
    return file;
  }
  if (type == PRINTER_DEBUGGER) return new CLogPrinterDebugTrace();
  return nullptr;
}

CPrintControl* new_print_control(int32_t kind, int32_t threshold,
                                 held_lines_factory make_held) {
  if (kind == CONTROL_KIND_SIZE)
    return new CSizeControl(static_cast<uint64_t>(static_cast<int64_t>(threshold)),
                            make_held);
  if (kind == CONTROL_KIND_COUNT)
    return new CCountControl(static_cast<uint32_t>(threshold), make_held);
  return nullptr;
}

InLogger::InLogger(int32_t printer_type, int32_t control_kind,
                   int32_t threshold, const std::string& dir,
                   const char* file_name, held_lines_factory make_held)
    : control_(new_print_control(control_kind, threshold, make_held)),
      printer_(new_log_printer(printer_type, dir, file_name)),
      closing_(false) {}

InLogger::InLogger(CLogPrinter* printer, CPrintControl* control)
    : control_(control), printer_(printer), closing_(false) {}

InLogger::~InLogger() {
  // The printer first: a file printer closes its file; what the control
  // still holds is not written.
  printer_.reset();
  control_.reset();
}

void InLogger::write(std::string_view line) {
  if (!printer_ || !control_ || !printer_->is_enabled()) return;
  if (closing_) {
    // After close, each call empties the control into the printer, whatever line it was given.
    if (!control_->buffer().empty()) print_held();
    return;
  }
  if (line.empty()) return;
  control_->append(line);
  if (control_->is_full()) print_held();
}

void InLogger::print_held() {
  printer_->print(control_->buffer().c_str());
  // The held text is cleared only after printing, so the same text is not printed twice.
  control_->reset();
}

}  // namespace logger
}  // namespace zin
