#ifndef P2PKERNEL_HANDOVER_H_
#define P2PKERNEL_HANDOVER_H_

#include <string>
#include <vector>

// Whether TesselClient hands its work over to XoKernel: with at least one
// argument, "use_dual_p2p" above 0 in "lmnetwork.ini" and an "XoKernel.exe"
// beside the program, XoKernel is started with the same command line and
// true is returned (TesselClient then ends). False in every other case.
bool CheckTesselStartup(const wchar_t* command_line);
// The same decision for a program at |own_exe_path| (ANSI).
bool CheckTesselStartupFor(const wchar_t* command_line,
                           const std::string& own_exe_path);

// Cuts |text| at every blank (U+0020) and appends the non-empty pieces.
void SplitCommandLine(const wchar_t* text, std::vector<std::wstring>* tokens);

// Reads a decimal integer the way the setting is read: leading white space,
// one sign, digits up to the first other character; 0 without digits.
// Saturates instead of overflowing.
long ReadLeadingInteger(const char* text);

// The command line that starts |exe_path|: the path in quotation marks, one
// blank, then the arguments.
std::string BuildChildCommandLine(const std::string& exe_path,
                                  const std::string& arguments);

#endif  // P2PKERNEL_HANDOVER_H_
