#ifndef CRASHREPORT_FAULTINGMODULE_H_
#define CRASHREPORT_FAULTINGMODULE_H_

#include <windows.h>

#include <cstddef>

#include "base/scoped_handle.h"
#include "crashreport/PeImage.h"

// Owns a read-only view of a mapped file.
class ScopedMappedView {
 public:
  ScopedMappedView() : view_(nullptr) {}
  ~ScopedMappedView() { Reset(nullptr); }
  ScopedMappedView(const ScopedMappedView&) = delete;
  ScopedMappedView& operator=(const ScopedMappedView&) = delete;
  void Reset(const void* view) {
    if (view_) ::UnmapViewOfFile(view_);
    view_ = view;
  }
  const unsigned char* Get() const { return static_cast<const unsigned char*>(view_); }

 private:
  const void* view_;
};

// The module reported last and its file, mapped read-only. The file stays
// mapped after a report, for the next report of the same module; a report
// of another module replaces the mapping.
class CMappedModule {
 public:
  static const size_t kModulePathSize = 512;
  static const size_t kSourceFileSize = 256;

  CMappedModule();

  // Maps the whole file read-only, dropping the previous mapping first;
  // the view, or null when the file cannot be opened or mapped.
  const unsigned char* MapModuleFile(const char* path);
  // Finds the NT headers, the COFF debug information, the symbol table and
  // the string table in the view.
  void ParseMappedImage();
  // Append the source-file line and the function text, and the line-number
  // text, for an offset from the module base. False when the file's tables
  // lead outside it: the caller then appends nothing more for the module.
  bool ReportCoffSymbol(uint32_t offset);
  bool ReportCoffLine(uint32_t offset);

  pe_image::ByteView view() const { return view_bytes_; }
  const pe_image::MappedImage& image() const { return image_; }

  // Compared without regard to case.
  char last_module[kModulePathSize];
  char last_source_file[kSourceFileSize];

 private:
  base::win::ScopedHandle file_;
  base::win::ScopedHandle mapping_;
  ScopedMappedView view_;
  pe_image::ByteView view_bytes_;
  pe_image::MappedImage image_;
};

// Null until the first report; then lives until the end of the process.
extern CMappedModule* g_mapped_module;
// Constructs g_mapped_module when it does not exist.
CMappedModule* CreateMappedModule();
// Registers the destruction of g_mapped_module (when it exists then) for the
// end of the process; once per process, at the installation of the crash
// handler: registering from inside the filter would take the run time's
// exit lock during a crash.
void RegisterMappedModuleRelease();

// Appends the faulting-module lines for the code address |address| in the
// module whose image starts at |module_base|: the module line, the source
// file, function and line from the module file's COFF tables when it has
// them, then the address. Records the module's file name in "exceptiondll"
// ("lmnetwork.ini") and "tn1" ("msgtn.ini") for the first three modules.
void ReportFaultingModule(DWORD_PTR module_base, DWORD_PTR address);
// The same for a module path already known (empty when unknown).
void ReportFaultingModuleFile(const char* module_path, DWORD_PTR module_base, DWORD_PTR address);

// Forgets the remembered module, its mapping and the count of module
// changes, as at process start. For tests.
void ResetFaultingModuleStateForTesting();

#endif  // CRASHREPORT_FAULTINGMODULE_H_
