#ifndef P2PKERNEL_NETMODULE_H_
#define P2PKERNEL_NETMODULE_H_

#include <windows.h>

#include <string>

#include "baseclass/VersionResource.h"

// The network module: an outside library beside the executable that does
// the peer-to-peer work. The host binds its exports by name and calls them
// on the kernel thread only.
//
// Entry points are plain C functions (cdecl: the exports carry undecorated
// names). "_GetInterfaceVersion" and "RegModule" must be exported but are
// never called, so only their presence is typed.
typedef int(__cdecl* NetStartModuleFn)(void);
typedef int(__cdecl* NetStopModuleFn)(void);
typedef void*(__cdecl* NetCreateP2PFileFn)(void);
typedef void(__cdecl* NetDeleteP2PFileFn)(void* file);
typedef void(__cdecl* NetSetLumoHWndFn)(HWND window);

// The module's P2P-file object as far as the host uses it: the 15th entry of
// its virtual-method table takes a key and a value as narrow text, the 20th
// as wide text. Declaring them as virtual members at those places (the
// placeholders only hold the slots) lets the compiler make the member call
// each build needs: __thiscall with "this" in ECX on 32-bit x86, the one
// calling convention of x64, so no hand-made call through a table index is
// needed. There is no virtual destructor, because compilers disagree on how
// many table entries one takes; the object is released by the module.
class IP2PFile {
 public:
  virtual void __thiscall Reserved01() = 0;
  virtual void __thiscall Reserved02() = 0;
  virtual void __thiscall Reserved03() = 0;
  virtual void __thiscall Reserved04() = 0;
  virtual void __thiscall Reserved05() = 0;
  virtual void __thiscall Reserved06() = 0;
  virtual void __thiscall Reserved07() = 0;
  virtual void __thiscall Reserved08() = 0;
  virtual void __thiscall Reserved09() = 0;
  virtual void __thiscall Reserved10() = 0;
  virtual void __thiscall Reserved11() = 0;
  virtual void __thiscall Reserved12() = 0;
  virtual void __thiscall Reserved13() = 0;
  virtual void __thiscall Reserved14() = 0;
  // 15th: TesselClient hands over "ba_cmd" and the UTF-8 command line.
  virtual int __thiscall SetValueA(const char* key, const char* value) = 0;
  virtual void __thiscall Reserved16() = 0;
  virtual void __thiscall Reserved17() = 0;
  virtual void __thiscall Reserved18() = 0;
  virtual void __thiscall Reserved19() = 0;
  // 20th: XoKernel hands over "ba_cmd" and the command line as wide text.
  virtual int __thiscall SetValueW(const wchar_t* key, const wchar_t* value) = 0;

 protected:
  ~IP2PFile() {}
};

// The names an edition binds, in binding order; the setter is optional.
struct NetModuleExportNames {
  const char* interface_version;
  const char* start;
  const char* stop;
  const char* reg;
  const char* create_p2p_file;
  const char* delete_p2p_file;
  const char* set_hwnd;
};
extern const NetModuleExportNames kPlainExportNames;   // "StartModule", ...
extern const NetModuleExportNames kTesselExportNames;  // "TESSEL_StartModule", ...

// How an edition picks its export names.
enum NetModuleNameRule {
  // Unprefixed for file versions 10.0.0.0 to 10.0.0.13, "TESSEL_" for every
  // other version, also for a file without one (TesselClient).
  kNamesByFileVersion,
  // Always unprefixed; the version is not read (XoKernel).
  kAlwaysPlainNames,
};

// How the command line reaches the P2P-file object.
enum CommandLineHandOver {
  kUtf8ToSlot15,  // TesselClient
  kWideToSlot20,  // XoKernel
};

// Where an edition of the host differs in loading its module.
struct NetModuleEdition {
  const wchar_t* file_name;  // beside the executable
  const char* log_name;      // how the load-failure line names the module
  NetModuleNameRule names;
  CommandLineHandOver command_line;
};

// Supplied by the edition linked into the program.
NetModuleEdition EditionNetModule();

// True for 10.0.0.0 to 10.0.0.13, the versions that export unprefixed names.
bool IsPlainNameVersion(const VersionWords& version);
const NetModuleExportNames& ExportNamesForVersion(const VersionWords& version);

// The directory of |exe_path| (up to its last "\", else its last "/")
// followed by |file_name|; empty when the path has neither separator.
std::wstring ComposeNetModulePath(const std::wstring& exe_path,
                                  const wchar_t* file_name);

// The full path of |file_name| beside the own executable, or empty when no
// such file (a directory does not count) is there.
std::wstring GetNetModulePath(const wchar_t* file_name);
// The same for the edition's module file.
std::wstring GetNetModulePath();

// Hands "ba_cmd" and |command_line| to a P2P-file object the edition's way;
// nothing for a null object.
void HandOverCommandLine(IP2PFile* file, CommandLineHandOver how,
                         const std::wstring& command_line);

// Holds the loaded module and its bound entry points. Lives on the kernel
// thread and is called there only; held by shared ownership.
class CBrivoDllLoadHelper {
 public:
  // The edition's module.
  CBrivoDllLoadHelper();
  explicit CBrivoDllLoadHelper(const NetModuleEdition& edition);
  // Unloads a fully bound module; one that was started and never stopped
  // (no exit pass ran) is stopped first, so its code is never unloaded
  // while it runs. A partly bound library stays loaded: it never started.
  ~CBrivoDllLoadHelper();
  CBrivoDllLoadHelper(const CBrivoDllLoadHelper&) = delete;
  CBrivoDllLoadHelper& operator=(const CBrivoDllLoadHelper&) = delete;

  // Loads and binds the module and hands it the main window (g_hwnd) when it
  // exports the setter. True when fully bound; true at once, doing nothing,
  // when it already is.
  bool LoadDll();
  // The library and all six required entry points are bound.
  bool IsLoaded() const;

  // Calls into the module; each does nothing when its entry is not bound.
  void* CreateP2PFile();
  void DeleteP2PFile(void* file);
  void StartModule();
  void StopModule();
  // Frees the library, when there is one, and forgets every entry point.
  void Unload();

  bool started() const { return started_; }

 private:
  NetModuleEdition edition_;
  HMODULE module_;
  NetStartModuleFn start_;
  NetStopModuleFn stop_;
  FARPROC reg_;
  FARPROC interface_version_;
  NetCreateP2PFileFn create_p2p_file_;
  NetDeleteP2PFileFn delete_p2p_file_;
  // StartModule was called and StopModule not since.
  bool started_;
};

#endif  // P2PKERNEL_NETMODULE_H_
