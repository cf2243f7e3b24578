#ifndef XOKERNEL_LOGGER_HELDLINELIST_H_
#define XOKERNEL_LOGGER_HELDLINELIST_H_

#include <list>
#include <string>
#include <string_view>

#include "baseclass/logger/PrintControl.h"

namespace zin {
namespace logger {

// XoKernel's print controls keep each held line as an element of a list
// and join them whenever they are asked for the text; a printer receives
// the same bytes as from one growing string.
class CHeldLineList : public CHeldLines {
 public:
  void add(std::string_view line) override { lines_.emplace_back(line); }
  void clear() override { lines_.clear(); }
  // Builds the joined text afresh on every call.
  const std::string& joined() override;

 private:
  std::list<std::string> lines_;
  std::string joined_;
};

// The held_lines_factory of XoKernel's channels.
CHeldLines* new_held_list();

}  // namespace logger
}  // namespace zin

#endif  // XOKERNEL_LOGGER_HELDLINELIST_H_
