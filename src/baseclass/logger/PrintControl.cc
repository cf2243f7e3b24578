#include "baseclass/logger/PrintControl.h"

namespace zin {
namespace logger {

CHeldLines* new_held_text() { return new CHeldText(); }

void CCountControl::append(const std::string& line) {
  ++count_;
  CPrintControl::append(line);
}

void CCountControl::reset() {
  count_ = 0;
  CPrintControl::reset();
}

void CSizeControl::append(const std::string& line) {
  size_ += line.size();
  CPrintControl::append(line);
}

void CSizeControl::reset() {
  size_ = 0;
  CPrintControl::reset();
}

}  // namespace logger
}  // namespace zin
