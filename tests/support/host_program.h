#ifndef TESTS_SUPPORT_HOST_PROGRAM_H_
#define TESTS_SUPPORT_HOST_PROGRAM_H_

#include <windows.h>

#include <string>
#include <vector>

#include "support/journal_reader.h"

// Looking at a host program that a test started: its window, its log
// folders and lines, its module's journal.
namespace testing_support {

// The top-level window of process |pid| titled |title|; null when none.
HWND FindHostWindow(DWORD pid, const std::wstring& title);
// The same, waiting for it up to 10 s.
HWND WaitForHostWindow(DWORD pid, const std::wstring& title);

// The main window is shown at 1200, 650 with the size 200 x 150.
void ExpectShownMainWindow(HWND window);

// The module's window setter |setter| got |window|, and "SetValueA" got
// the key "ba_cmd" with |command_line_utf8|.
void ExpectWindowAndCommandLine(const std::vector<JournalLine>& journal,
                                const std::string& setter, HWND window,
                                const std::string& command_line_utf8);

// The full paths of the folders in |dir|, in the order the system lists them.
std::vector<std::string> SubFolders(const std::string& dir);

// The lines of a log file, each without its line end and without the four
// TAB-separated fields of its prefix (level, time, program, thread).
std::vector<std::string> LogFileTexts(const std::string& log_file);

// How many lines of the journal at |path| record |event|.
int CountJournalEvent(const std::string& path, const std::string& event);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_HOST_PROGRAM_H_
