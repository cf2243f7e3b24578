#include "crashreport/ExceptionReport.h"

#include <dbghelp.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "baseclass/TextConvert.h"
#include "baseclass/VersionResource.h"
#include "crashreport/ContextRegisters.h"
#include "crashreport/CrashPhase.h"
#include "crashreport/CrashText.h"
#include "crashreport/FaultingModule.h"
#include "crashreport/ModuleImages.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/SystemLibrary.h"

const char kReportSeparator[] = "----------------------------------------------------\r\n";

void AppendReportSeparator() { g_report_buffer.AppendFormat("%s", kReportSeparator); }

namespace {

// Receives the system's text for codes outside the name table; it keeps
// what it held when the system has none.
const DWORD kSystemMessageChars = 512;
wchar_t g_system_message[kSystemMessageChars];

// The symbol library's entry points. The mingw headers give the 64-bit
// forms under their plain names in the 64-bit build.
#if defined(_WIN64)
const DWORD kStackWalkMachine = IMAGE_FILE_MACHINE_AMD64;
const char kStackWalkName[] = "StackWalk64";
const char kFunctionTableAccessName[] = "SymFunctionTableAccess64";
const char kGetModuleBaseName[] = "SymGetModuleBase64";
const char kGetSymFromAddrName[] = "SymGetSymFromAddr64";
#else
const DWORD kStackWalkMachine = IMAGE_FILE_MACHINE_I386;
const char kStackWalkName[] = "StackWalk";
const char kFunctionTableAccessName[] = "SymFunctionTableAccess";
const char kGetModuleBaseName[] = "SymGetModuleBase";
const char kGetSymFromAddrName[] = "SymGetSymFromAddr";
#endif

decltype(&::SymInitialize) g_sym_initialize = nullptr;
// The SymInitialize through which the symbols of the process were
// initialised, until the walk's clean-up; null when they are not.
decltype(&::SymInitialize) g_symbols_initialized_by = nullptr;
decltype(&::SymCleanup) g_sym_cleanup = nullptr;
decltype(&::StackWalk) g_stack_walk = nullptr;
decltype(&::SymFunctionTableAccess) g_sym_function_table_access = nullptr;
decltype(&::SymGetModuleBase) g_sym_get_module_base = nullptr;
decltype(&::SymGetSymFromAddr) g_sym_get_sym_from_addr = nullptr;

template <class Function>
bool Bind(HMODULE library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(library, name)));
  return *function != nullptr;
}

// Room for a symbol name of this many characters behind the record.
const DWORD kSymbolNameChars = 512;

#if !defined(_WIN64)
// The records as the 32-bit programs hand them to the system.
static_assert(sizeof(IMAGEHLP_SYMBOL) + kSymbolNameChars == 536, "symbol record");
static_assert(sizeof(MEMORYSTATUS) == 32, "memory status");
static_assert(sizeof(OSVERSIONINFOW) == 276, "version record");
#endif

// The path and version of the module that holds |address|, for the
// fault-address line and the rows of the symbol walk.
struct AddressModule {
  wchar_t path[kModulePathChars];
  DWORD section;
  DWORD offset;
};

void LocateAddress(DWORD_PTR address, AddressModule* where) {
  memset(where, 0, sizeof(*where));
  AddressToSection(address, where->path, &where->section, &where->offset);
}

// Reads one pointer-sized word when the memory can be read.
bool ReadWord(DWORD_PTR address, DWORD_PTR* value) {
  const void* at = reinterpret_cast<const void*>(address);
  if (::IsBadReadPtr(at, sizeof(DWORD_PTR))) return false;
  *value = *static_cast<const DWORD_PTR*>(at);
  return true;
}

// Deferred loading: the library reads a module's symbols when an address
// in it is first looked up, not every module's at the initialisation.
// Where the library lacks the option entry points, the options stay.
void DeferSymbolLoads(HMODULE library) {
  decltype(&::SymGetOptions) get_options = nullptr;
  decltype(&::SymSetOptions) set_options = nullptr;
  if (Bind(library, "SymGetOptions", &get_options) &&
      Bind(library, "SymSetOptions", &set_options)) {
    set_options(get_options() | SYMOPT_DEFERRED_LOADS);
  }
}

// Initialises the symbols of every module of the process through
// |initialize|, with deferred loading, unless they are initialised through
// that very function already.
bool InitializeSymbols(HMODULE library, decltype(&::SymInitialize) initialize) {
  if (initialize == g_symbols_initialized_by) return true;
  MarkCrashPhase(kCrashPhaseSymbolsBegin);
  DeferSymbolLoads(library);
  if (initialize(::GetCurrentProcess(), nullptr, TRUE)) g_symbols_initialized_by = initialize;
  MarkCrashPhase(kCrashPhaseSymbolsEnd);
  return initialize == g_symbols_initialized_by;
}

}  // namespace

bool AppendWideReportText(const wchar_t* format, ...) {
  // The system formatter writes at most 1024 characters, terminator
  // included; the extra one keeps the text terminated whatever it does.
  wchar_t text[1025];
  text[0] = L'\0';
  va_list values;
  va_start(values, format);
  ::wvsprintfW(text, format, values);
  va_end(values);
  text[1024] = L'\0';
  return g_report_buffer.AppendFormat("%s", WideStringToAnsi(text).c_str());
}

void ReportSystemBlock() {
  CReportBuffer& report = g_report_buffer;

  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  wchar_t time_text[kFileTimeTextChars];
  FileTimeToText(now, time_text, kFileTimeTextChars);
  report.AppendFormat("Error occurred at %s.\r\n", WideStringToAnsi(time_text).c_str());

  const DWORD kNameChars = 258;
  wchar_t program[kNameChars + 1] = {};
  if (!::GetModuleFileNameW(nullptr, program, kNameChars)) wcscpy(program, L"Unknown");
  wchar_t user[kNameChars + 1] = {};
  DWORD user_chars = kNameChars;
  if (!::GetUserNameW(user, &user_chars)) wcscpy(user, L"Unknown");
  report.AppendFormat("%s, run by %s.\r\n", WideStringToAnsi(program).c_str(),
                      WideStringToAnsi(user).c_str());

  char os_name[kWindowsNameChars];
  char os_number[kWindowsNumberChars];
  DescribeWindowsVersion(os_name, sizeof(os_name), os_number, sizeof(os_number));
  report.AppendFormat("Operating system:  %s (%s).\r\n", os_name, os_number);

  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  report.AppendFormat("%d processor(s), type %d.\r\n",
                      static_cast<int>(system.dwNumberOfProcessors),
                      static_cast<int>(system.dwProcessorType));

  MEMORYSTATUS memory;
  memset(&memory, 0, sizeof(memory));
  memory.dwLength = sizeof(memory);  // 32 in the 32-bit programs
  ::GlobalMemoryStatus(&memory);
  report.AppendFormat("%d%% memory in use.\r\n", static_cast<int>(memory.dwMemoryLoad));
  const struct {
    const char* format;
    SIZE_T bytes;
  } amounts[] = {
      {"%d MBytes physical memory.\r\n", memory.dwTotalPhys},
      {"%d MBytes physical memory free.\r\n", memory.dwAvailPhys},
      {"%d MBytes paging file.\r\n", memory.dwTotalPageFile},
      {"%d MBytes paging file free.\r\n", memory.dwAvailPageFile},
      {"%d MBytes user address space.\r\n", memory.dwTotalVirtual},
      {"%d MBytes user address space free.\r\n", memory.dwAvailVirtual},
  };
  for (const auto& amount : amounts) {
    report.AppendFormat(amount.format, static_cast<int>(BytesToMegabytes(amount.bytes)));
  }
}

void DescribeWindowsVersion(char* name, size_t name_size, char* number, size_t number_size) {
  if (!name || !number || name_size == 0 || number_size == 0) return;
  snprintf(name, name_size, "%s", "unknown Windows version");
  number[0] = '\0';
  OSVERSIONINFOW version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);  // 276
  if (!::GetVersionExW(&version)) return;
  snprintf(number, number_size, "%u.%u.%u", static_cast<unsigned>(version.dwMajorVersion),
           static_cast<unsigned>(version.dwMinorVersion),
           static_cast<unsigned>(version.dwBuildNumber & 0xFFFF));
  snprintf(name, name_size, "%s",
           WindowsVersionName(version.dwPlatformId, version.dwMajorVersion,
                              version.dwMinorVersion, version.dwBuildNumber));
}

const wchar_t* ExceptionCodeName(DWORD code) {
  if (const wchar_t* name = ExceptionCodeTableName(code)) return name;
  ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                   ::GetModuleHandleW(L"NTDLL.DLL"), code, 0, g_system_message,
                   kSystemMessageChars, nullptr);
  g_system_message[kSystemMessageChars - 1] = L'\0';
  return g_system_message;
}

void ReportFaultAndStack(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  AppendWideReportText(L"Exception code: %08X %s\r\n", code, ExceptionCodeName(code));

  const DWORD_PTR address = reinterpret_cast<DWORD_PTR>(record->ExceptionAddress);
  AddressModule where;
  LocateAddress(address, &where);
  CVersionResource version(WideStringToAnsi(where.path).c_str());
  const VersionWords& words = version.file_version();
  AppendWideReportText(L"Fault address:  %08" REPORT_ADDRESS_W L" %02X:%08X %s %u.%u.%u.%u\r\n",
                       address, where.section, where.offset, where.path, words.major,
                       words.minor, words.build, words.revision);

  const bool symbols = BindSymbolHelpers();
  MarkCrashPhase(kCrashPhaseWalkBegin);
  if (symbols) {
    WalkStackWithSymbols(pointers->ContextRecord);
    CleanupSymbolHelpers();
    AppendWideReportText(L"\r\n");
  } else {
    WalkFramePointers(pointers->ContextRecord);
  }
  MarkCrashPhase(kCrashPhaseWalkEnd);
}

bool InitializeSymbolsBeforeDump() {
  HMODULE library = LoadSystemLibrary(L"DBGHELP.DLL");
  decltype(&::SymInitialize) initialize = nullptr;
  return library && Bind(library, "SymInitialize", &initialize) &&
         InitializeSymbols(library, initialize);
}

bool BindSymbolHelpers() {
  // Never by its bare name: a library of that name beside the program
  // would be loaded in its place.
  return BindSymbolHelpersFrom(LoadSystemLibrary(L"IMAGEHLP.DLL"));
}

bool BindSymbolHelpersFrom(HMODULE library) {
  if (!library) return false;
  if (!Bind(library, "SymInitialize", &g_sym_initialize) ||
      !Bind(library, "SymCleanup", &g_sym_cleanup) ||
      !Bind(library, kStackWalkName, &g_stack_walk) ||
      !Bind(library, kFunctionTableAccessName, &g_sym_function_table_access) ||
      !Bind(library, kGetModuleBaseName, &g_sym_get_module_base) ||
      !Bind(library, kGetSymFromAddrName, &g_sym_get_sym_from_addr)) {
    return false;
  }
  return InitializeSymbols(library, g_sym_initialize);
}

void CleanupSymbolHelpers() {
  if (g_sym_cleanup) g_sym_cleanup(::GetCurrentProcess());
  g_symbols_initialized_by = nullptr;
}

void WalkStackWithSymbols(CONTEXT* context) {
  if (!AppendWideReportText(L"**Address   Frame:\r\n")) return;
  if (!g_stack_walk || !g_sym_get_sym_from_addr) return;

  STACKFRAME frame;
  memset(&frame, 0, sizeof(frame));
  frame.AddrPC.Offset = ContextProgramCounter(*context);
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrStack.Offset = ContextStackPointer(*context);
  frame.AddrStack.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = ContextFramePointer(*context);
  frame.AddrFrame.Mode = AddrModeFlat;

  const HANDLE process = ::GetCurrentProcess();
  const HANDLE thread = ::GetCurrentThread();
  auto walk = [&]() {
    return g_stack_walk(kStackWalkMachine, process, thread, &frame, context, nullptr,
                        g_sym_function_table_access, g_sym_get_module_base, nullptr) != FALSE;
  };
  if (!walk()) return;

  union {
    IMAGEHLP_SYMBOL symbol;
    unsigned char bytes[sizeof(IMAGEHLP_SYMBOL) + kSymbolNameChars];
  } record;
  // A corrupt stack can make the walk go on and on: it stops at a row count
  // that real stacks do not reach, or when the report is full.
  for (int rows = 0; rows < kMaxSymbolWalkFrames && frame.AddrFrame.Offset != 0; ++rows) {
    const DWORD_PTR pc = static_cast<DWORD_PTR>(frame.AddrPC.Offset);
    if (!AppendWideReportText(L"%08" REPORT_ADDRESS_W L"  %08" REPORT_ADDRESS_W L"  ", pc,
                              static_cast<DWORD_PTR>(frame.AddrFrame.Offset))) {
      return;
    }
    memset(&record, 0, sizeof(record));
    record.symbol.SizeOfStruct = sizeof(record.bytes);  // 536 in the 32-bit programs
    record.symbol.MaxNameLength = kSymbolNameChars;
    DWORD_PTR displacement = 0;
    bool appended = false;
    if (g_sym_get_sym_from_addr(process, pc, &displacement, &record.symbol)) {
      record.bytes[sizeof(record.bytes) - 1] = 0;
      appended = AppendWideReportText(L"%hs+%X\r\n", record.symbol.Name,
                                      static_cast<DWORD>(displacement));
    } else {
      AddressModule where;
      LocateAddress(pc, &where);
      if (where.path[0] != L'\0') {
        CVersionResource version(WideStringToAnsi(where.path).c_str());
        const VersionWords& words = version.file_version();
        appended = AppendWideReportText(L"%04X:%08X %s %u.%u.%u.%u\r\n", where.section,
                                        where.offset, where.path, words.major, words.minor,
                                        words.build, words.revision);
      } else {
        appended = AppendWideReportText(L"%04X:%08X %s\r\n", where.section, where.offset,
                                        where.path);
      }
    }
    if (!appended || !walk()) break;
  }
}

void WalkFramePointers(const CONTEXT* context) {
  AppendWideReportText(L"**Address   Frame     Logical addr  Module:\r\n");
  DWORD_PTR pc = ContextProgramCounter(*context);
  DWORD_PTR frame = ContextFramePointer(*context);
  const size_t kFrameBytes = 2 * sizeof(DWORD_PTR);
  for (;;) {
    AddressModule where;
    LocateAddress(pc, &where);
    AppendWideReportText(L"%08" REPORT_ADDRESS_W L"  %08" REPORT_ADDRESS_W L"  %04X:%08X %s\r\n",
                         pc, frame, where.section, where.offset, where.path);
    // The frame's two words: the next frame and the return address. Only
    // the first frame can fail here; every later one was checked below.
    DWORD_PTR next_frame = 0;
    DWORD_PTR next_pc = 0;
    if (!ReadWord(frame, &next_frame) || !ReadWord(frame + sizeof(DWORD_PTR), &next_pc)) return;
    if (next_frame % sizeof(DWORD_PTR) != 0 || next_frame <= frame ||
        ::IsBadWritePtr(reinterpret_cast<void*>(next_frame), kFrameBytes)) {
      return;
    }
    frame = next_frame;
    pc = next_pc;
  }
}

void ReportRegisters(const CONTEXT* context) {
  CReportBuffer& report = g_report_buffer;
#if defined(_WIN64)
  report.AppendFormat("CS:0x%08X\tSS:0x%08X\tDS:0x%08X\r\n", context->SegCs, context->SegSs,
                      context->SegDs);
  report.AppendFormat("RSI:0x%016llX\tRDI:0x%016llX\tRSP:0x%016llX\tRBP:0x%016llX\r\n",
                      context->Rsi, context->Rdi, context->Rsp, context->Rbp);
  report.AppendFormat("RAX:0x%016llX\tRBX:0x%016llX\tRCX:0x%016llX\tRDX:0x%016llX\r\n",
                      context->Rax, context->Rbx, context->Rcx, context->Rdx);
  report.AppendFormat("RIP:0x%016llX\tEFlags:0x%08X\r\n", context->Rip,
                      static_cast<unsigned>(context->EFlags));
#else
  report.AppendFormat("CS:0x%08X\tSS:0x%08X\tDS:0x%08X\r\n",
                      static_cast<unsigned>(context->SegCs), static_cast<unsigned>(context->SegSs),
                      static_cast<unsigned>(context->SegDs));
  report.AppendFormat("ESI:0x%08X\tEDI:0x%08X\tESP:0x%08X\tEBP:0x%08X\r\n",
                      static_cast<unsigned>(context->Esi), static_cast<unsigned>(context->Edi),
                      static_cast<unsigned>(context->Esp), static_cast<unsigned>(context->Ebp));
  report.AppendFormat("EAX:0x%08X\tEBX:0x%08X\tECX:0x%08X\tEDX:0x%08X\r\n",
                      static_cast<unsigned>(context->Eax), static_cast<unsigned>(context->Ebx),
                      static_cast<unsigned>(context->Ecx), static_cast<unsigned>(context->Edx));
  report.AppendFormat("EIP:0x%08X\tEFlags:0x%08X\r\n", static_cast<unsigned>(context->Eip),
                      static_cast<unsigned>(context->EFlags));
#endif
  AppendReportSeparator();

  CreateMappedModule();

  // A call through a null pointer faults at address 0 with the return
  // address of that call at the top of the stack: that names the module
  // that made the call.
  DWORD_PTR address = ContextProgramCounter(*context);
  if (address == 0) {
    const DWORD_PTR stack = ContextStackPointer(*context);
    if (stack % sizeof(DWORD_PTR) != 0 || !ReadWord(stack, &address)) return;
  }
  if (address == 0) return;
  MEMORY_BASIC_INFORMATION region;
  if (!::VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof(region))) return;
  const DWORD_PTR base = reinterpret_cast<DWORD_PTR>(region.AllocationBase);
  if (base == 0) return;
  ReportFaultingModule(base, address);
}
