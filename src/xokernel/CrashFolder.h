#ifndef XOKERNEL_CRASHFOLDER_H_
#define XOKERNEL_CRASHFOLDER_H_

#include <string>

// Where XoKernel keeps its crash files ("kernel.dmp", "exception.ini",
// "kernelerr.dat"): the data folder, computed afresh at every call; when
// that is empty, the executable's directory (no trailing backslash; empty
// when its path holds no backslash). Its crash statistics take bare names
// and so follow the INI-path rule. The crash notice switch is read from the
// "p2pnetwork.ini" beside the executable, not from the data folder's.
std::string GetCrashFolder();

// The rules behind them, on plain text.
std::string CrashFolderFor(const std::string& data_folder, const std::string& exe_path);
// The executable's directory (a path without a backslash stays whole)
// followed by "\p2pnetwork.ini".
std::string CrashNoticeProfileFor(const std::string& exe_path);

#endif  // XOKERNEL_CRASHFOLDER_H_
