/*
 * Reports the module that holds a code address, for the crash report. On each change of module it
 * appends the module line with the base and file version, records the file name in two INI files
 * for the first three changes, maps the module file read-only and parses its PE image. Each call
 * then looks up the COFF symbol and line for the address's offset from the base and ends with the
 * address. The mapped module lives in static storage through g_mapped_module, and its last_module
 * and last_source_file keep the module and the source-file lines from repeating.
 */
#include "crashreport/FaultingModule.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "baseclass/ProfileFiles.h"
#include "baseclass/VersionResource.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/SystemLibrary.h"

// Points into g_mapped_module_storage once CreateMappedModule has run; DestroyMappedModule sets it
// back to null so that a later call constructs a fresh object.
CMappedModule* g_mapped_module = nullptr;

namespace {

// The module being reported, and how often it differed from the one before.
char g_module_path[CMappedModule::kModulePathSize];
// Counts every change of module, including a change to an empty path; only the changes counted 0,
// 1 and 2 are recorded in the INI files.
int g_module_changes = 0;

// No heap on the crash path: the state lives in static storage.
alignas(CMappedModule) unsigned char g_mapped_module_storage[sizeof(CMappedModule)];
// Keeps the atexit registration to one per process, however often the installer calls it.
bool g_destruction_registered = false;

// Runs the destructor in place without freeing anything, because the object lives in static
// storage; the members' destructors release the view and the handles.
void DestroyMappedModule() {
  if (!g_mapped_module) return;
  g_mapped_module->~CMappedModule();
  g_mapped_module = nullptr;
}

// Reads at most 98 characters of the stored value and appends the module's
// file name to it; the joined value goes to both INI files.
void RecordModuleName(const char* path) {
  // A path without a backslash records nothing, and that includes the empty path of an unknown
  // module.
  const char* slash = strrchr(path, '\\');
  if (!slash) return;
  char value[100 + CMappedModule::kModulePathSize] = {};
  ReadConfigString("lmnetwork.ini", "exceptstat", "exceptiondll", "", value, 99);
  // Terminates the stored part at index 99, so the joined value always has room for the file name.
  // The name is appended with no separator: a stored "a.dll" and a path "C:\x\b.dll" give
  // "a.dllb.dll".
  value[99] = '\0';
  strncat(value, slash + 1, sizeof(value) - strlen(value) - 1);
  WriteConfigString("lmnetwork.ini", "exceptstat", "exceptiondll", value);
  WriteConfigString("msgtn.ini", "msg", "tn1", value);
}

}  // namespace

// The value-initialised view keeps view().data null until MapModuleFile succeeds.
CMappedModule::CMappedModule() : view_bytes_(), image_() {
  last_module[0] = '\0';
  last_source_file[0] = '\0';
}

const unsigned char* CMappedModule::MapModuleFile(const char* path) {
  // Releases in the reverse order of acquisition: the view, then the mapping, then the file.
  // Clearing view_bytes_ means that any failure below leaves view().data null, and the report then
  // prints "module not accessible".
  view_.Reset(nullptr);
  mapping_.Close();
  file_.Close();
  view_bytes_ = pe_image::ByteView();

  file_.Set(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_.IsValid()) return nullptr;
  LARGE_INTEGER size;
  // Rejects a file larger than SIZE_T can hold, because its size becomes the view's size_t length
  // below.
  if (!::GetFileSizeEx(file_.Get(), &size) ||
      static_cast<unsigned long long>(size.QuadPart) > static_cast<SIZE_T>(-1)) {
    return nullptr;
  }
  mapping_.Set(::CreateFileMappingA(file_.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping_.IsValid()) return nullptr;
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view_.Get()) return nullptr;
  // The parse is bounded by the file's size, not by the view's last page.
  view_bytes_.data = view_.Get();
  view_bytes_.size = static_cast<size_t>(size.QuadPart);
  return view_.Get();
}

void CMappedModule::ParseMappedImage() { pe_image::ParseMappedImage(view_bytes_, &image_); }

bool CMappedModule::ReportCoffSymbol(uint32_t offset) {
  pe_image::CoffSymbolLookup found;
  if (!pe_image::LookupCoffSymbol(view_bytes_, image_, offset, &found)) return false;
  if (found.file_found) {
    // file_name is an offset into the view, so the name is read from the mapped file.
    const char* name = reinterpret_cast<const char*>(view_bytes_.data + found.file_name);
    // The file line is written only when the name differs from the previous one, ignoring case.
    // The stored copy is cut to 255 characters.
    if (_stricmp(name, last_source_file) != 0) {
      strncpy(last_source_file, name, kSourceFileSize - 1);
      last_source_file[kSourceFileSize - 1] = '\0';
      g_report_buffer.AppendFormat("  file: %s\r\n", name);
    }
  } else {
    // Clearing the name makes the next known file print again, even when it matches the file seen
    // before the unknown one.
    last_source_file[0] = '\0';
    g_report_buffer.AppendFormat("  file: unknown\r\n");
  }
  if (found.function_found) {
    // The function text ends with no line break, so the line text or the address follows on the
    // same report line. Without COFF debug information this gives "    function: f        address:
    // 0x...".
    g_report_buffer.AppendFormat("    function: %s", found.function_name);
  } else {
    g_report_buffer.AppendFormat("    function: <unknown>");
  }
  return true;
}

bool CMappedModule::ReportCoffLine(uint32_t offset) {
  bool found = false;
  uint16_t line = 0;
  if (!pe_image::LookupCoffLine(view_bytes_, image_, offset, &found, &line)) return false;
  if (found) {
    g_report_buffer.AppendFormat("  line: %d\r\n", line);
  } else {
    g_report_buffer.AppendFormat("  line: <unknown>\r\n");
  }
  return true;
}

CMappedModule* CreateMappedModule() {
  // Placement new into the static storage; later calls return the same object.
  if (!g_mapped_module) g_mapped_module = new (g_mapped_module_storage) CMappedModule();
  return g_mapped_module;
}

void RegisterMappedModuleRelease() {
  if (g_destruction_registered) return;
  g_destruction_registered = true;
  atexit(&DestroyMappedModule);
}

void ReportFaultingModule(DWORD_PTR module_base, DWORD_PTR address) {
  char path[CMappedModule::kModulePathSize] = {};
  if (!ReadModuleFileName(reinterpret_cast<HMODULE>(module_base), path, sizeof(path))) {
    // An unreadable name gives an empty path. On the first report this equals the empty
    // last_module, so no module line appears, nothing is mapped, and the report says "module not
    // accessible".
    path[0] = '\0';
  }
  ReportFaultingModuleFile(path, module_base, address);
}

void ReportFaultingModuleFile(const char* module_path, DWORD_PTR module_base, DWORD_PTR address) {
  CMappedModule* module = CreateMappedModule();
  // A null path counts as empty; longer paths are cut to 511 characters.
  strncpy(g_module_path, module_path ? module_path : "", sizeof(g_module_path) - 1);
  g_module_path[sizeof(g_module_path) - 1] = '\0';

  if (_stricmp(g_module_path, module->last_module) != 0) {
    strcpy(module->last_module, g_module_path);
    if (g_module_path[0] != '\0') {
      CVersionResource version(g_module_path);
      const VersionWords& words = version.file_version();
      g_report_buffer.AppendFormat("Module: %s [ 0x%08" PRIXPTR " %u.%u.%u.%u]\r\n", g_module_path,
                                   static_cast<uintptr_t>(module_base), words.major, words.minor,
                                   words.build, words.revision);
    } else {
      g_report_buffer.AppendFormat("Module: %s [ 0x%08" PRIXPTR "]\r\n", g_module_path,
                                   static_cast<uintptr_t>(module_base));
    }
    if (g_module_changes < 3) RecordModuleName(g_module_path);
    ++g_module_changes;
    // The mapping's result is not checked here: a failed mapping leaves view().data null, and the
    // test below handles that.
    module->MapModuleFile(g_module_path);
    module->ParseMappedImage();
  }

  if (!module->view().data) {
    g_report_buffer.AppendFormat("  module not accessible\r\n");
    g_report_buffer.AppendFormat("    address: 0x%08" PRIXPTR "\r\n", static_cast<uintptr_t>(address));
    return;
  }
  // The offset keeps only 32 bits: base 0x10000000 and address 0x10001234 give 0x1234.
  const uint32_t offset = static_cast<uint32_t>(address - module_base);
  const pe_image::MappedImage& image = module->image();
  if (image.number_of_symbols != 0 && image.has_symbol_table) {
    // A false lookup means the tables lead outside the file, so the module gets no more lines, not
    // even the address.
    if (!module->ReportCoffSymbol(offset)) return;
    if (image.has_coff_debug_info && !module->ReportCoffLine(offset)) return;
  }
  g_report_buffer.AppendFormat("        address: 0x%08" PRIXPTR "\r\n", static_cast<uintptr_t>(address));
}

// Destroys the mapped module, which also drops its remembered module and source file, so the next
// report starts as the first one.
void ResetFaultingModuleStateForTesting() {
  DestroyMappedModule();
  g_module_path[0] = '\0';
  g_module_changes = 0;
}
