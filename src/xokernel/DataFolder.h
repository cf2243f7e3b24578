#ifndef XOKERNEL_DATAFOLDER_H_
#define XOKERNEL_DATAFOLDER_H_

#include <string>

// XoKernel's per-user data folder: the user's application-data folder
// followed by "\Korvane Video\Marlo", without a trailing backslash. Built
// once per process on first use (thread-safe), never empty, and kept to the
// very end of the process (the crash filter reads it until then).
const std::string& GetDataFolder();
std::string CopyDataFolder(const std::string& record);
// Copies the data folder into a 520-byte buffer, the rest zero-filled.
void GetDataFolderBuffer(char* buffer);

// The data folder for a given application-data folder (empty when the
// shell could not name it).
std::string DataFolderFor(const std::string& app_data);

// Whether the system reports a major version above 5; a failed query counts
// as Vista (6). Cached after the first call.
bool IsVistaOrLater();

// XoKernel's rule for INI names: before Vista a name goes to the system
// unchanged (a bare one then lies in the Windows directory); from Vista on a
// bare name lies in |data_folder|.
std::string XoProfileFileName(const char* file, bool vista_or_later,
                              const std::string& data_folder);

#endif  // XOKERNEL_DATAFOLDER_H_
