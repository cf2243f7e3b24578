/*
 * Helps tests that start a host program: it finds and checks the program's main window, checks
 * journal events that the loaded module wrote, and reads its log folders and lines. The window
 * lookups go through FindTopWindow and WaitUntil; the journal checks use FindEvent, Arg and
 * DecodeNarrow from journal_reader.
 */
#include "support/host_program.h"

#include <stdint.h>
#include <stdio.h>

#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/journal_reader.h"
#include "support/test_util.h"

namespace testing_support {

HWND FindHostWindow(DWORD pid, const std::wstring& title) {
  return FindTopWindow(pid, nullptr, title.c_str());
}

HWND WaitForHostWindow(DWORD pid, const std::wstring& title) {
  HWND window = nullptr;
  // The lambda stores each lookup in window, so the handle found last is returned, and null is
  // returned if WaitUntil times out.
  WaitUntil([&] { return (window = FindHostWindow(pid, title)) != nullptr; });
  return window;
}

void ExpectShownMainWindow(HWND window) {
  EXPECT_TRUE(::IsWindowVisible(window));
  RECT rect;
  ASSERT_TRUE(::GetWindowRect(window, &rect));
  EXPECT_EQ(1200, rect.left);
  EXPECT_EQ(650, rect.top);
  EXPECT_EQ(200, rect.right - rect.left);
  EXPECT_EQ(150, rect.bottom - rect.top);
}

void ExpectWindowAndCommandLine(const std::vector<JournalLine>& journal,
                                const std::string& setter, HWND window,
                                const std::string& command_line_utf8) {
  const JournalLine* set = FindEvent(journal, setter);
  ASSERT_NE(nullptr, set);
  char expected_window[32];
  // The expected text is "0x" followed by lowercase hex, so the handle 0x1A2B is expected as
  // "0x1a2b".
  snprintf(expected_window, sizeof(expected_window), "0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  EXPECT_EQ(expected_window, set->Arg("window"));
  const JournalLine* value = FindEvent(journal, "SetValueA");
  ASSERT_NE(nullptr, value);
  // Both values are stored hex-encoded and are decoded before the comparison; an absent arg gives
  // an empty string, which decodes to "<null>".
  EXPECT_EQ("ba_cmd", DecodeNarrow(value->Arg("key")));
  EXPECT_EQ(command_line_utf8, DecodeNarrow(value->Arg("value")));
}

std::vector<std::string> SubFolders(const std::string& dir) {
  std::vector<std::string> folders;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folders;
  do {
    // Skipping names that start with a dot drops "." and ".." and also any folder whose name
    // begins with a dot.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && found.cFileName[0] != '.')
      folders.push_back(dir + "\\" + found.cFileName);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return folders;
}

std::vector<std::string> LogFileTexts(const std::string& log_file) {
  std::vector<std::string> texts;
  const std::string bytes = ReadFileBytes(log_file);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    size_t text = std::string::npos;
    size_t at = 0;
    // Finds the fourth TAB, so for "I\tt1\tapp\t7\thello" text points at the TAB before hello; a
    // line with fewer than four TABs is kept whole.
    for (int tabs = 0; tabs < 4; ++tabs) {
      text = line.find('\t', at);
      if (text == std::string::npos) break;
      at = text + 1;
    }
    texts.push_back(text == std::string::npos ? line : line.substr(text + 1));
    // A final newline ends the loop without adding an empty entry, but an empty line in the middle
    // gives an empty string.
    start = end + 1;
  }
  return texts;
}

int CountJournalEvent(const std::string& path, const std::string& event) {
  int n = 0;
  // The comparison adds 1 for each matching line and 0 otherwise.
  for (const JournalLine& line : ReadJournal(path)) n += line.event == event;
  return n;
}

}  // namespace testing_support
