#include "crashreport/UnhandledException.h"

#include <dbghelp.h>
#include <wininet.h>
#if defined(_MSC_VER)
#include <eh.h>
#endif

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <exception>

#include <string>

#include "base/scoped_handle.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/VersionResource.h"
#include "crashreport/ContextRegisters.h"
#include "crashreport/CrashFiles.h"
#include "crashreport/CrashPhase.h"
#include "crashreport/CrashText.h"
#include "crashreport/ExceptionReport.h"
#include "crashreport/FaultingModule.h"
#include "crashreport/GzipBuffer.h"
#include "crashreport/ModuleImages.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/SystemFunctions.h"
#include "crashreport/SystemLibrary.h"

// "此为内测版本崩溃提示,请不要关闭此对话框，通知P2P项目组!!!!!" and "提示".
const char kCrashNoticeText[] =
    "\xB4\xCB\xCE\xAA\xC4\xDA\xB2\xE2\xB0\xE6\xB1\xBE\xB1\xC0\xC0\xA3\xCC\xE1\xCA\xBE,"
    "\xC7\xEB\xB2\xBB\xD2\xAA\xB9\xD8\xB1\xD5\xB4\xCB\xB6\xD4\xBB\xB0\xBF\xF2\xA3\xAC"
    "\xCD\xA8\xD6\xAA" "P2P" "\xCF\xEE\xC4\xBF\xD7\xE9!!!!!";
const char kCrashNoticeCaption[] = "\xCC\xE1\xCA\xBE";

CCrashLock g_crash_lock;
CUnhandledException* g_unhandled_exception = nullptr;

#if !defined(_WIN64)
// The records as the 32-bit programs hand them to the system.
static_assert(sizeof(CONTEXT) == 716, "context record");
static_assert(sizeof(INTERNET_PER_CONN_OPTION_LISTA) == 20, "option list");
#endif

namespace {

// Touched only under the crash lock, apart from start-up.
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
bool g_previous_filter_kept = false;
bool g_first_crash = true;

// Nonzero while the crash notice box waits for its OK; read by the entries
// that wait for the crash lock meanwhile.
volatile LONG g_crash_notice_open = 0;

uint32_t SecondsSince1970() { return static_cast<uint32_t>(_time64(nullptr)); }


// The text after the last backslash; all of it when there is none.
const char* FileNameOf(const char* path) {
  const char* slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

void WriteVersionText(char* text, size_t size, const VersionWords& words) {
  snprintf(text, size, "%u.%u.%u.%u", words.major, words.minor, words.build, words.revision);
}

// Statistics, "exception.ini" and the report body: everything that needs
// the exception record and the context.
void ReportException(EXCEPTION_POINTERS* pointers, const char* program,
                     const std::string& exception_profile) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const CONTEXT& context = *pointers->ContextRecord;
  const DWORD code = record.ExceptionCode;
  const DWORD_PTR pc = ContextProgramCounter(context);
  const unsigned segment = context.SegCs;
  const char* profile = exception_profile.c_str();
  CReportBuffer& report = g_report_buffer;

  char number[20];
  const unsigned count = ReadConfigInt("lmnetwork.ini", "exceptstat", "exceptioncnt");
  snprintf(number, sizeof(number), "%d", static_cast<int>(count + 1));
  WriteConfigString("lmnetwork.ini", "exceptstat", "exceptioncnt", number);
  WriteConfigString("lmnetwork.ini", "stat", "starttime", "0");

  // A region whose allocation base is null is named as the executable by
  // the module-name query.
  char module_path[MAX_PATH] = {};
  const char* module_name = "Unknown";
  MEMORY_BASIC_INFORMATION region;
  if (::VirtualQuery(reinterpret_cast<const void*>(pc), &region, sizeof(region)) &&
      ReadModuleFileName(static_cast<HMODULE>(region.AllocationBase), module_path, MAX_PATH)) {
    module_name = FileNameOf(module_path);
  } else {
    module_path[0] = '\0';
  }

  char text[64];
  snprintf(text, sizeof(text), "%04x-%08" PRIxPTR, segment, static_cast<uintptr_t>(pc));
  WriteConfigString(profile, "lumokernel", "address", text);
  snprintf(text, sizeof(text), "%u", static_cast<unsigned>(SecondsSince1970()));
  WriteConfigString(profile, "lumokernel", "time", text);

  char module_text[1024];
  snprintf(module_text, sizeof(module_text), "in module %s at %04x:%08" PRIxPTR, module_name,
           segment, static_cast<uintptr_t>(pc));
  report.AppendFormat("[ThreadId:%u]\r\n%s caused %s (0x%08x) \r\n%s.\r\n\r\n",
                      static_cast<unsigned>(::GetCurrentThreadId()), program,
                      DescribeExceptionCode(code), static_cast<unsigned>(code), module_text);

  ReportSystemBlock();

  {
    char exe_path[MAX_PATH] = {};
    ReadModuleFileName(nullptr, exe_path, MAX_PATH);
    CVersionResource exe_version(exe_path);
    const VersionWords& words = exe_version.file_version();
    char version[32];
    WriteVersionText(version, sizeof(version), words);
    WriteConfigString(profile, "lumokernel", "version", version);
    report.AppendFormat("Crashed exe version:\t%u.%u.%u.%u\r\n", words.major, words.minor,
                        words.build, words.revision);
  }

  char client_id[64] = {};
  ReadConfigString("LMNetwork.ini", "Network", "clientid", nullptr, client_id, sizeof(client_id));
  char url[4096] = {};
  ReadConfigString("LMNetwork.ini", "Network", "url", nullptr, url, sizeof(url));

  {
    CVersionResource module_version(module_path);
    const VersionWords& words = module_version.file_version();
    report.AppendFormat("Crashed module version:\t%u.%u.%u.%u\r\n", words.major, words.minor,
                        words.build, words.revision);
  }

  // The stack walk may change the exception's context; the registers are
  // printed as they were at the fault.
  const CONTEXT saved = context;

  WriteConfigString("lmnetwork.ini", "exceptstat", "exceptiondll", "");

  report.AppendFormat("\r\nPlaying URL:\r\n%s\r\n\r\n", url);
  report.AppendFormat("Call stack:\r\n");
  AppendReportSeparator();

  ReportFaultAndStack(pointers);
  AppendReportSeparator();
  ReportRegisters(&saved);
  AppendReportSeparator();
  if (code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    // Bounded: a long url is shortened, the line keeps its end.
    char line[1000];
    FormatAccessViolationLine(line, sizeof(line), record.ExceptionInformation[0],
                              record.ExceptionInformation[1], client_id,
                              static_cast<int32_t>(SecondsSince1970()), url);
    report.AppendFormat("%s", line);
    AppendReportSeparator();
  }
  if (ReportLoadedModules()) AppendReportSeparator();
}

// The report text as one gzip member, in place of any earlier report. A
// file that cannot be deleted gets the member behind its old content.
void WriteReportFile() {
  CGzipBuffer member;
  member.Compress(g_report_buffer.text(), static_cast<int>(g_report_buffer.length()));
  const std::string path = CrashReportPath();
  ::DeleteFileA(path.c_str());
  base::win::ScopedHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid() || member.size() <= 0) return;
  DWORD written = 0;
  ::WriteFile(file.Get(), member.data(), static_cast<DWORD>(member.size()), &written, nullptr);
}

typedef decltype(&::MiniDumpWriteDump) MiniDumpWriteDumpFunction;

// The minidump writer of the system's DBGHELP.DLL, loaded at the first
// crash from the system directory and never released.
MiniDumpWriteDumpFunction MiniDumpWriter() {
  HMODULE library = LoadSystemLibrary(L"DBGHELP.DLL");
  if (!library) return nullptr;
  return reinterpret_cast<MiniDumpWriteDumpFunction>(
      reinterpret_cast<void*>(::GetProcAddress(library, "MiniDumpWriteDump")));
}

void DestroyCrashHandler() {
  delete g_unhandled_exception;
  g_unhandled_exception = nullptr;
}

void InstallStructuredExceptionTranslator() {
#if defined(_MSC_VER)
  _set_se_translator(&TranslateStructuredException);
#else
  // GCC's exceptions never consult a translator: there is nothing to
  // register, and a structured exception goes on to the top-level filter.
#endif
}

}  // namespace

void CCrashLock::Create() {
  if (created_) return;
  ::InitializeCriticalSection(&section_);
  created_ = true;
}

void CCrashLock::Acquire() {
  if (created_) ::EnterCriticalSection(&section_);
}

bool CCrashLock::AcquireWithin(DWORD bound_ms, const volatile LONG* paused) {
  if (!created_) return true;
  // Polled: a critical section has no timed wait, and a crash has no hurry.
  const DWORD kPollMs = 20;
  DWORD counted_from = ::GetTickCount();
  while (!::TryEnterCriticalSection(&section_)) {
    const DWORD now = ::GetTickCount();
    if (paused && *paused) {
      counted_from = now;
    } else if (now - counted_from >= bound_ms) {
      return false;
    }
    ::Sleep(kPollMs);
  }
  return true;
}

void CCrashLock::Release() {
  if (created_) ::LeaveCriticalSection(&section_);
}

CUnhandledException::CUnhandledException() {
  CCrashLockGuard guard(&g_crash_lock);
  InstallStructuredExceptionTranslator();
  _set_purecall_handler(&OnPureCall);
  std::set_terminate(&OnTerminate);
  LPTOP_LEVEL_EXCEPTION_FILTER previous = ::SetUnhandledExceptionFilter(&TopLevelFilter);
  if (!g_previous_filter_kept) {
    g_previous_filter = previous;
    g_previous_filter_kept = true;
  }
}

CUnhandledException::~CUnhandledException() { ResetSystemProxy(); }

namespace {

// A C++ exception of GCC's unwinder that no frame caught. Handing it back
// to the system makes the system unwind it through GCC's frame handlers,
// which under Wine never reaches the end of the thread (an endless fault
// loop, seen with an escaping throw on a module thread), so the process
// would never end. It is ended here, with the exception's code, as the
// system would end it.
void EndProcessForUncaughtGccException(const EXCEPTION_POINTERS* pointers) {
  const DWORD kGccThrow = 0x20474343;
  if (pointers && pointers->ExceptionRecord &&
      pointers->ExceptionRecord->ExceptionCode == kGccThrow) {
    ::TerminateProcess(::GetCurrentProcess(), kGccThrow);
  }
}

}  // namespace

LONG WINAPI CUnhandledException::TopLevelFilter(EXCEPTION_POINTERS* pointers) {
  MarkCrashPhase(kCrashPhaseEntered);
  // Loading WININET takes the loader lock, which another faulting thread
  // may hold while it waits for something this thread holds (the heap):
  // before the crash lock the proxy is reset only when nothing needs
  // loading, else by the entry that holds the lock.
  const bool reset_before_lock = SystemInternetOptionBound();
  if (reset_before_lock) ResetSystemProxy();
  CCrashLockGuard guard(&g_crash_lock, kCrashLockWaitMs, &g_crash_notice_open);
  if (!guard.held()) {
    // The entry that holds the lock is stuck: end the process as the system
    // would end it for this fault.
    ::TerminateProcess(::GetCurrentProcess(),
                       pointers && pointers->ExceptionRecord
                           ? pointers->ExceptionRecord->ExceptionCode
                           : static_cast<DWORD>(EXCEPTION_BREAKPOINT));
    return EXCEPTION_EXECUTE_HANDLER;
  }
  if (!reset_before_lock) ResetSystemProxy();
  g_report_buffer.Empty();
  if (!g_first_crash) {
    // Reached only once the first entry has written everything.
    EndProcessForUncaughtGccException(pointers);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  g_first_crash = false;
  MarkCrashPhase(kCrashPhaseLocked);

  const bool with_report_body = pointers && pointers->ExceptionRecord && pointers->ContextRecord;
  // Initialised once before the minidump, the symbols serve its writer
  // (which under Wine otherwise initialises them for itself and drops them
  // again) and then the report's stack walk.
  if (with_report_body) InitializeSymbolsBeforeDump();
  MarkCrashPhase(kCrashPhaseDumpBegin);
  WriteKernelDump(pointers);
  MarkCrashPhase(kCrashPhaseDumpEnd);

  char exe_path[MAX_PATH] = {};
  const std::string program = CrashedProgramName(
      ReadModuleFileName(nullptr, exe_path, MAX_PATH) ? exe_path : nullptr);
  const std::string exception_profile = CrashExceptionProfile();
  if (with_report_body) ReportException(pointers, program.c_str(), exception_profile);

  WriteReportFile();
  ::SetUnhandledExceptionFilter(g_previous_filter);
  MarkCrashPhase(kCrashPhaseFinished);
  EndProcessForUncaughtGccException(pointers);
  return EXCEPTION_EXECUTE_HANDLER;
}

void CreateCrashLock() { g_crash_lock.Create(); }

void AllocateCrashReportBuffer() { g_report_buffer.AllocateFirstBlock(); }

void InstallCrashHandler() {
  if (g_unhandled_exception) return;
  g_unhandled_exception = new CUnhandledException();
  atexit(&DestroyCrashHandler);
  RegisterMappedModuleRelease();
}

void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers) {
  throw CSeException(pointers);
}

void OnPureCall() {
  CapturedBreakpoint captured;
  CaptureBreakpoint(&captured);
  CUnhandledException::TopLevelFilter(&captured.pointers);
}

void OnTerminate() {
  CapturedBreakpoint captured;
  CaptureBreakpoint(&captured);
  captured.record.ExceptionCode = kUncaughtCppExceptionCode;
  CUnhandledException::TopLevelFilter(&captured.pointers);
  // As the system would end a process whose C++ exception nobody caught.
  ::TerminateProcess(::GetCurrentProcess(), kUncaughtCppExceptionCode);
}

bool ResetSystemProxy() {
  INTERNET_PER_CONN_OPTIONA options[2];
  memset(options, 0, sizeof(options));
  options[0].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  options[0].Value.pszValue = nullptr;
  options[1].dwOption = INTERNET_PER_CONN_FLAGS;
  options[1].Value.dwValue = PROXY_TYPE_DIRECT;
  INTERNET_PER_CONN_OPTION_LISTA list;
  memset(&list, 0, sizeof(list));
  list.dwSize = sizeof(list);  // 20 in the 32-bit programs
  list.pszConnection = nullptr;
  list.dwOptionCount = 2;
  list.dwOptionError = 0;
  list.pOptions = options;
  if (!SystemInternetSetOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                                sizeof(list))) {
    return false;
  }
  SystemInternetSetOptionA(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  SystemInternetSetOptionA(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  return true;
}

void WriteKernelDump(EXCEPTION_POINTERS* pointers) {
  const std::wstring path = CrashDumpPath();
  base::win::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                                             nullptr));
  if (!file.IsValid()) return;
  WriteMiniDump(file.Get(), pointers);
}

void WriteMiniDump(HANDLE file, EXCEPTION_POINTERS* pointers) {
  if (!pointers) {
    // A breakpoint taken here stands in for the missing exception.
    CapturedBreakpoint captured;
    CaptureBreakpoint(&captured);
    WriteMiniDump(file, &captured.pointers);
    return;
  }
  if (MiniDumpWriteDumpFunction write_dump = MiniDumpWriter()) {
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = ::GetCurrentThreadId();
    exception.ExceptionPointers = pointers;
    exception.ClientPointers = FALSE;
    write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal, &exception,
               nullptr, nullptr);
  }
  if (IsCrashNoticeEnabled()) {
    ::InterlockedExchange(&g_crash_notice_open, 1);
    ::MessageBoxA(nullptr, kCrashNoticeText, kCrashNoticeCaption, MB_ICONINFORMATION);
    ::InterlockedExchange(&g_crash_notice_open, 0);
  }
}

void CaptureBreakpoint(CapturedBreakpoint* captured) {
  memset(captured, 0, sizeof(*captured));
  ::RtlCaptureContext(&captured->context);
  captured->record.ExceptionCode = EXCEPTION_BREAKPOINT;
  captured->record.ExceptionFlags = 0;
  captured->record.ExceptionAddress =
      reinterpret_cast<void*>(ContextProgramCounter(captured->context));
  captured->record.NumberParameters = 0;
  captured->pointers.ExceptionRecord = &captured->record;
  captured->pointers.ContextRecord = &captured->context;
}
