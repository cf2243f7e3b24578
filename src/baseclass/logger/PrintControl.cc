/*
 * Each control counts what its limit measures (lines or bytes) as lines are appended, and zeroes
 * that count on reset; the base class holds the text.
 */
#include "baseclass/logger/PrintControl.h"

namespace zin {
namespace logger {

CHeldLines* new_held_text() { return new CHeldText(); }

void CCountControl::append(std::string_view line) {
  ++count_;
  CPrintControl::append(line);
}

void CCountControl::reset() {
  count_ = 0;
  CPrintControl::reset();
}

void CSizeControl::append(std::string_view line) {
  size_ += line.size();
  CPrintControl::append(line);
}

void CSizeControl::reset() {
  size_ = 0;
  CPrintControl::reset();
}

}  // namespace logger
}  // namespace zin
