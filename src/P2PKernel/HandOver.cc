/*
 * Decides at start-up whether this program hands its work to XoKernel.exe and, if so, starts it.
 * The command line is split only to check that it holds a token. The "use_dual_p2p" setting must
 * read as a positive integer, and the folder of the own executable must hold XoKernel.exe. The
 * child then gets the quoted path plus the original command line converted to ANSI. The checks run
 * in that order, and the first one that fails returns false.
 */
#include "P2PKernel/HandOver.h"

#include <windows.h>

#include <limits.h>
#include <string.h>

#include "base/scoped_handle.h"
#include "baseclass/ModuleDir.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/TextConvert.h"
#include "baseclass/logger/LumoLogger.h"

namespace {

const char kModule[] = "lumokernel";
const char kFunction[] = "CheckTesselStartup";

}  // namespace

// Only U+0020 separates tokens, and tabs and quotation marks have no special meaning; for example,
// L"  -x  \"a b\" " gives "-x", "\"a", "b\"". Tokens are appended, so existing entries in |tokens|
// are kept.
void SplitCommandLine(const wchar_t* text, std::vector<std::wstring>* tokens) {
  if (!text) return;
  const wchar_t* p = text;
  while (*p) {
    while (*p == L' ') ++p;
    const wchar_t* start = p;
    while (*p && *p != L' ') ++p;
    if (p != start) tokens->push_back(std::wstring(start, p));
  }
}

// Examples: " -12ab" gives -12, "+7" gives 7, "abc" and "" give 0, and "99999999999999999999"
// gives LONG_MAX.
long ReadLeadingInteger(const char* text) {
  if (!text) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // The test runs before the multiply, so value * 10 + digit never passes LONG_MAX. An
    // overflowing negative number returns LONG_MIN rather than -LONG_MAX.
    if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Example: exe_path "C:\\a\\XoKernel.exe" with arguments "-x 1" gives "\"C:\\a\\XoKernel.exe\" -x
// 1". The arguments are not quoted, and empty arguments leave a trailing blank.
std::string BuildChildCommandLine(const std::string& exe_path,
                                  const std::string& arguments) {
  return "\"" + exe_path + "\" " + arguments;
}

bool CheckTesselStartup(const wchar_t* command_line) {
  // A path cut at MAX_PATH would name another folder: it counts as empty.
  return CheckTesselStartupFor(command_line, GetOwnExecutablePath());
}

bool CheckTesselStartupFor(const wchar_t* command_line,
                           const std::string& own_exe_path) {
  if (!command_line) return false;
  std::vector<std::wstring> tokens;
  SplitCommandLine(command_line, &tokens);
  if (tokens.empty()) return false;

  log_print_debug(kModule, "%s shell_start\r\n", kFunction);
  char value[1024] = {0};
  ReadConfigString("lmnetwork.ini", "xokernel", "use_dual_p2p", "0", value,
                   sizeof(value));
  log_print_debug(kModule, "%s use_dual_p2p = %s\r\n", kFunction, value);
  // The default "0" stops here. "1abc" passes, but "-3" and "abc" do not.
  if (!value[0] || ReadLeadingInteger(value) <= 0) return false;

  // An empty path means the own path could not be read in full.
  if (own_exe_path.empty()) return false;
  const std::string directory = DirectoryOfPath(own_exe_path);
  log_print_debug(kModule, "%s tessel_path = %s\r\n", kFunction,
                    directory.c_str());

  zin::CZuFile folder(directory.c_str());
  if (!folder.IsFileExist("XoKernel.exe")) {
    log_print_debug(kModule, "startup XoKernel.exe failed, file is not exist\r\n");
    return false;
  }

  const std::string exe = directory + "\\XoKernel.exe";
  // The whole original command line is forwarded, not the tokens.
  std::string line = BuildChildCommandLine(exe, WideStringToAnsi(command_line));
  // CreateProcessA takes a non-const command-line buffer, so it gets a terminated, writable copy
  // instead of line.c_str().
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof(process));
  if (!::CreateProcessA(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
    const DWORD error = ::GetLastError();
    log_print_debug(kModule, "startup XoKernel.exefailed,error_code:%d\r\n",
                      static_cast<int>(error));
    return false;
  }
  // Not waited for: XoKernel runs by itself.
  base::win::ScopedHandle process_handle(process.hProcess);
  // Closing both handles on return does not end the child process.
  base::win::ScopedHandle thread_handle(process.hThread);
  log_print_debug(kModule, "startup XoKernel.exe success!\r\n");
  return true;
}
