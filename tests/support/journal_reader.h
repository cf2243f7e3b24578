#ifndef TESTS_SUPPORT_JOURNAL_READER_H_
#define TESTS_SUPPORT_JOURNAL_READER_H_

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One line of the journal that the test network module and the test host
// write (tests/fixtures/journal_writer.h).
struct JournalLine {
  DWORD thread = 0;
  std::string event;
  std::map<std::string, std::string> args;
  std::string raw;

  // The value of |name|, empty when the line has none.
  std::string Arg(const std::string& name) const;
};

std::vector<JournalLine> ReadJournal(const std::string& path);

// "a:<hex>" as bytes and "w:<hex>" as UTF-16; "null" and anything else
// give "<null>" and L"<null>".
std::string DecodeNarrow(const std::string& value);
std::wstring DecodeWide(const std::string& value);

// The lines whose event is not one of the host's own ("host-..."), that is,
// what the module did.
std::vector<JournalLine> ModuleLines(const std::vector<JournalLine>& lines);
// The events of |lines|, in order.
std::vector<std::string> Events(const std::vector<JournalLine>& lines);
// The first line with |event|; null when there is none.
const JournalLine* FindEvent(const std::vector<JournalLine>& lines, const std::string& event);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_JOURNAL_READER_H_
