/*
 * Finds, loads and binds the network module. GetNetModulePath locates the file beside the
 * executable, and ExportNamesFor picks the plain or "TESSEL_" name set.
 * CBrivoDllLoadHelper::LoadDll loads the library, binds the six required entries plus the optional
 * window setter, and judges success by IsLoaded. StartModule, StopModule and Unload keep started_
 * and the bound pointers consistent, and the destructor relies on them to stop before unloading.
 */
#include "P2PKernel/NetModule.h"

#include "P2PKernel/HostGlobals.h"
#include "baseclass/TextConvert.h"
#include "baseclass/logger/LumoLogger.h"

const NetModuleExportNames kPlainExportNames = {
    "_GetInterfaceVersion", "StartModule",   "StopModule",  "RegModule",
    "CreateP2PFile",        "DeleteP2PFile", "SetLumoHWnd",
};

const NetModuleExportNames kTesselExportNames = {
    "TESSEL_GetInterfaceVersion", "TESSEL_StartModule",
    "TESSEL_StopModule",          "TESSEL_RegModule",
    "TESSEL_CreateP2PFile",       "TESSEL_DeleteP2PFile",
    "TESSEL_SetLumoHWnd",
};

namespace {

const char kModule[] = "lumokernel";
const char kLoadDll[] = "CBrivoDllLoadHelper::LoadDll";

// Looks |name| up only while |entry| is still empty, typed as the field.
template <class Function>
void BindExport(HMODULE module, const char* name, Function* entry) {
  // On a repeated LoadDll after a partial bind, only the still-null entries are looked up again.
  // An export the library lacks leaves its field null.
  if (*entry) return;
  // Through the generic function type, which converts without a warning.
  typedef void (*AnyFunction)(void);
  *entry = reinterpret_cast<Function>(
      reinterpret_cast<AnyFunction>(::GetProcAddress(module, name)));
}

const NetModuleExportNames& ExportNamesFor(const NetModuleEdition& edition,
                                           const std::wstring& path) {
  // With this rule the version resource is never opened.
  if (edition.names == kAlwaysPlainNames) return kPlainExportNames;
  // Read through the wide path, so a folder name outside the ANSI code page
  // still finds the file and its version.
  CVersionResource version(path.c_str());
  return ExportNamesForVersion(version.file_version());
}

}  // namespace

bool IsPlainNameVersion(const VersionWords& version) {
  return version.major == 10 && version.minor == 0 && version.build == 0 &&
         version.revision < 14;
}

const NetModuleExportNames& ExportNamesForVersion(const VersionWords& version) {
  return IsPlainNameVersion(version) ? kPlainExportNames : kTesselExportNames;
}

// For example, L"C:\\App\\Tessel.exe" with L"Net.dll" gives L"C:\\App\\Net.dll". A "/" is used
// only when the path has no backslash at all, so the last backslash wins even when a slash follows
// it.
std::wstring ComposeNetModulePath(const std::wstring& exe_path,
                                  const wchar_t* file_name) {
  if (exe_path.empty()) return std::wstring();
  size_t separator = exe_path.rfind(L'\\');
  if (separator == std::wstring::npos) separator = exe_path.rfind(L'/');
  if (separator == std::wstring::npos) return std::wstring();
  return exe_path.substr(0, separator + 1) + file_name;
}

std::wstring GetNetModulePath(const wchar_t* file_name) {
  // One spare character: XP leaves a cut path without a terminator, and a
  // cut path names some other folder.
  wchar_t exe_path[MAX_PATH + 1] = {0};
  // A result equal to MAX_PATH means the buffer was filled and the path cut. Zero means failure;
  // both give an empty result.
  const DWORD length = ::GetModuleFileNameW(nullptr, exe_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  const std::wstring path = ComposeNetModulePath(exe_path, file_name);
  if (path.empty()) return path;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::wstring();
  return path;
}

std::wstring GetNetModulePath() {
  return GetNetModulePath(EditionNetModule().file_name);
}

// Slot 20 gets the wide text unchanged. Slot 15 gets UTF-8 converted by the string's length rather
// than up to a terminator.
void HandOverCommandLine(IP2PFile* file, CommandLineHandOver how,
                         const std::wstring& command_line) {
  if (!file) return;
  if (how == kWideToSlot20) {
    file->SetValueW(L"ba_cmd", command_line.c_str());
    return;
  }
  const std::string utf8 =
      WideToUtf8(command_line.data(), static_cast<int>(command_line.size()));
  file->SetValueA("ba_cmd", utf8.c_str());
}

CBrivoDllLoadHelper::CBrivoDllLoadHelper()
    : CBrivoDllLoadHelper(EditionNetModule()) {}

CBrivoDllLoadHelper::CBrivoDllLoadHelper(const NetModuleEdition& edition)
    : edition_(edition),
      module_(nullptr),
      start_(nullptr),
      stop_(nullptr),
      reg_(nullptr),
      interface_version_(nullptr),
      create_p2p_file_(nullptr),
      delete_p2p_file_(nullptr),
      started_(false) {}

CBrivoDllLoadHelper::~CBrivoDllLoadHelper() {
  if (!IsLoaded()) return;
  if (started_) StopModule();
  Unload();
}

bool CBrivoDllLoadHelper::LoadDll() {
  if (IsLoaded()) return true;
  const std::wstring path = GetNetModulePath(edition_.file_name);
  if (path.empty()) return false;

  HMODULE module = ::LoadLibraryW(path.c_str());
  if (!module) {
    log_print_debug(kModule, "%s,%d Load %s Failed!\n", kLoadDll, __LINE__,
                    edition_.log_name);
    return false;
  }
  // A holder keeps one reference to its library.
  if (module_)
    ::FreeLibrary(module);
  else
    module_ = module;

  // The names are looked up in module_, the first library this holder kept; a later handle from
  // LoadLibraryW was freed above.
  const NetModuleExportNames& names = ExportNamesFor(edition_, path);
  BindExport(module_, names.interface_version, &interface_version_);
  BindExport(module_, names.start, &start_);
  BindExport(module_, names.stop, &stop_);
  BindExport(module_, names.reg, &reg_);
  BindExport(module_, names.create_p2p_file, &create_p2p_file_);
  BindExport(module_, names.delete_p2p_file, &delete_p2p_file_);

  // The setter is not stored. It is called once per successful load with the value g_hwnd has at
  // that moment.
  NetSetLumoHWndFn set_hwnd = nullptr;
  BindExport(module_, names.set_hwnd, &set_hwnd);
  if (set_hwnd) set_hwnd(g_hwnd);

  log_print_debug(kModule, "%s,%d: Load brivo.dll success!\n", kLoadDll,
                  __LINE__);
  // A library lacking any of the six required exports gives false but stays loaded, with its found
  // entries kept.
  return IsLoaded();
}

bool CBrivoDllLoadHelper::IsLoaded() const {
  return module_ && start_ && stop_ && reg_ && interface_version_ &&
         create_p2p_file_ && delete_p2p_file_;
}

void* CBrivoDllLoadHelper::CreateP2PFile() {
  return create_p2p_file_ ? create_p2p_file_() : nullptr;
}

void CBrivoDllLoadHelper::DeleteP2PFile(void* file) {
  if (delete_p2p_file_) delete_p2p_file_(file);
}

// With no start_ bound, started_ stays false, so the destructor will not call stop for it.
void CBrivoDllLoadHelper::StartModule() {
  if (!start_) return;
  started_ = true;
  start_();
}

// started_ is cleared even when stop_ is null, so the destructor never stops the module a second
// time.
void CBrivoDllLoadHelper::StopModule() {
  started_ = false;
  if (stop_) stop_();
}

// A second call finds module_ null and only clears the fields again.
void CBrivoDllLoadHelper::Unload() {
  if (module_) ::FreeLibrary(module_);
  module_ = nullptr;
  start_ = nullptr;
  stop_ = nullptr;
  reg_ = nullptr;
  interface_version_ = nullptr;
  create_p2p_file_ = nullptr;
  delete_p2p_file_ = nullptr;
  started_ = false;
}
