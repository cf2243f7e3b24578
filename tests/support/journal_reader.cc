/*
 * Parses the journal file into JournalLine records and offers lookups over them. Each non-empty
 * line is a thread id, an event name, then space-separated name=value words. DecodeNarrow and
 * DecodeWide turn the hex-encoded values back into text.
 */
#include "support/journal_reader.h"

#include <stdlib.h>

#include <sstream>

#include "support/test_util.h"

namespace testing_support {

std::string JournalLine::Arg(const std::string& name) const {
  std::map<std::string, std::string>::const_iterator it = args.find(name);
  return it == args.end() ? std::string() : it->second;
}

std::vector<JournalLine> ReadJournal(const std::string& path) {
  std::vector<JournalLine> lines;
  std::istringstream in(ReadFileBytes(path));
  std::string raw;
  while (std::getline(in, raw)) {
    if (raw.empty()) continue;
    JournalLine line;
    line.raw = raw;
    std::istringstream words(raw);
    std::string word;
    // If the first word is not a number the stream fails, so thread stays 0, event stays empty and
    // no args are read for that line.
    words >> line.thread >> line.event;
    while (words >> word) {
      const size_t equals = word.find('=');
      // Words without '=' are ignored, and a repeated name keeps its last value; only the first
      // '=' splits the word, so a=b=c gives the name a and the value b=c.
      if (equals != std::string::npos) line.args[word.substr(0, equals)] = word.substr(equals + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string DecodeNarrow(const std::string& value) {
  if (value.compare(0, 2, "a:") != 0) return "<null>";
  std::string bytes;
  // Each byte takes two hex digits, so "a:4869" gives "Hi"; an odd last digit is dropped.
  for (size_t i = 2; i + 1 < value.size(); i += 2)
    bytes += static_cast<char>(strtoul(value.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

std::wstring DecodeWide(const std::string& value) {
  if (value.compare(0, 2, "w:") != 0) return L"<null>";
  std::wstring text;
  // Each UTF-16 unit takes four hex digits, so "w:00480069" gives L"Hi"; a tail shorter than four
  // digits is dropped.
  for (size_t i = 2; i + 3 < value.size(); i += 4)
    text += static_cast<wchar_t>(strtoul(value.substr(i, 4).c_str(), nullptr, 16));
  return text;
}

std::vector<JournalLine> ModuleLines(const std::vector<JournalLine>& lines) {
  std::vector<JournalLine> module;
  for (const JournalLine& line : lines)
    if (line.event.compare(0, 5, "host-") != 0) module.push_back(line);
  return module;
}

std::vector<std::string> Events(const std::vector<JournalLine>& lines) {
  std::vector<std::string> events;
  for (const JournalLine& line : lines) events.push_back(line.event);
  return events;
}

const JournalLine* FindEvent(const std::vector<JournalLine>& lines, const std::string& event) {
  for (const JournalLine& line : lines)
    if (line.event == event) return &line;
  return nullptr;
}

}  // namespace testing_support
