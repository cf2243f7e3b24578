#ifndef P2PKERNEL_INSTANCECONTROL_H_
#define P2PKERNEL_INSTANCECONTROL_H_

#include <string>

#include "base/scoped_handle.h"

// The single-instance rule: when the program's mutex already exists, find
// another running copy of the program and let the newcomer go on only when
// that copy is older than a comparison file, terminating the older copy.
// Runs on the main thread before the logger exists, so it logs nothing.

// What an edition compares: the executable name of a running copy (any
// letter case) and the file whose version that copy must not be older than.
struct InstanceRule {
  std::string process_name;
  std::string comparison_file;  // ANSI code page
};

// Supplied by the edition linked into the program (TesselClient: its own
// executable and "TesselClient.exe").
InstanceRule EditionInstanceRule();

// The own executable's path in the ANSI code page (at most 260 bytes);
// empty when it cannot be read whole.
std::string GetOwnExecutablePath();

// |text| lower-cased by the system's narrow mapping (CharLowerBuffA).
std::string LowerAnsi(const std::string& text);

// Whether a process's executable name (UTF-8) is |lowered_target|, a name
// already passed through LowerAnsi.
bool IsSameProcessName(const std::string& exe_name_utf8,
                       const std::string& lowered_target);

// The executable path (ANSI) of the first process other than this one whose
// executable name is |process_name|; empty when there is none or its module
// list cannot be read. |process| receives a handle that may only terminate
// that process, or stays empty when the system refuses it.
std::string FindOtherProcess(const std::string& process_name,
                             base::win::ScopedHandle* process);

// The rule itself: true when another copy runs and is older than
// |rule.comparison_file| (it is then terminated, when it could be opened for
// that); false when there is no other copy or it is not older.
bool CheckRunningInstanceFor(const InstanceRule& rule);

// The edition's rule.
std::string FindOtherClientProcess(base::win::ScopedHandle* process);
bool CheckRunningInstance();

#endif  // P2PKERNEL_INSTANCECONTROL_H_
