/*
 * Joins a print control's held lines into one string on request, and supplies the factory making
 * such lists.
 */
#include "xokernel/logger/HeldLineList.h"

namespace zin {
namespace logger {

const std::string& CHeldLineList::joined() {
  // Cleared first, so repeated calls never double the text.
  joined_.clear();
  for (const std::string& line : lines_) joined_ += line;
  return joined_;
}

CHeldLines* new_held_list() { return new CHeldLineList(); }

}  // namespace logger
}  // namespace zin
