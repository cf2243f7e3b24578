#ifndef BASECLASS_MODULEDIR_H_
#define BASECLASS_MODULEDIR_H_

#include <string>

// The program directory: the own executable's path up to its last backslash
// (no trailing separator), or the whole path when it holds none. Recorded
// once before the program entry and read under its own lock.
//
// The program's static start-up creates the lock, then the record, and
// registers their teardown in that order, so that at the end of the process
// the record goes first and the lock after it.
void CreateModuleDirLock();
void DeleteModuleDirLock();
void InitModuleDir();
void ReleaseModuleDir();

// The own executable's full path (ANSI); empty when the system call fails
// or the path does not fit in MAX_PATH characters (a cut path would name
// another file).
std::string GetOwnExecutablePath();

// A copy of the program directory, empty before InitModuleDir.
std::string GetModuleDir();

// The rule applied to the executable's path.
std::string DirectoryOfPath(const std::string& path);

namespace zin {

// Answers whether a named file (not a folder) exists in a directory.
class CZuFile {
 public:
  // A null directory means the edition's default (TesselClient: the program
  // directory, taken only when it is not empty).
  explicit CZuFile(const char* directory = nullptr);
  virtual ~CZuFile();

  // "/" counts as "\"; a name without a backslash is looked up in the
  // directory, any other name as given (relative to the current directory).
  bool IsFileExist(const char* name) const;

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace zin

// The edition's default directory for a CZuFile built without one.
std::string EditionDefaultFileDirectory();

#endif  // BASECLASS_MODULEDIR_H_
