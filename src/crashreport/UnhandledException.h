#ifndef CRASHREPORT_UNHANDLEDEXCEPTION_H_
#define CRASHREPORT_UNHANDLEDEXCEPTION_H_

#include <windows.h>

// The crash handler. The first fault of the process, on whatever thread,
// reaches CUnhandledException::TopLevelFilter, which writes the minidump
// "kernel.dmp" (then, when "pop_errorbox" is set, the crash notice box),
// the crash statistics, and the text report "kernelerr.dat" as one gzip
// member, and lets the process end without the system's error dialog.
// Every entry first resets the LAN proxy settings: before it waits for the
// crash lock when the proxy library is bound already, else once it holds
// the lock. Where the files lie is the edition's choice (CrashFiles.h).
//
// Static start-up, on the main thread before the program entry, after the
// socket library has started, in this order:
//   CreateCrashLock();           // g_crash_lock
//   AllocateCrashReportBuffer(); // the report buffer's first block
//   InstallCrashHandler();       // g_unhandled_exception: filter, pure-call
//                                // handler, translator; its destruction
//                                // (the proxy reset) is registered with
//                                // atexit
// The lock and the buffer are never released: the filter stays installed
// to the very end of the process (the release of the kernel engine, which
// may unload the network module, runs after every other at-exit step), and
// a fault there must still find both.
//
// A program that links the handler also links the object library
// crash_purecall, so that a pure virtual call of GCC code reaches
// OnPureCall.

// The re-entrant lock around the installation and every entry of the
// filter: a thread that holds it is admitted again.
class CCrashLock {
 public:
  void Create();
  void Acquire();
  // Takes the lock unless another thread keeps it for |bound_ms| while
  // |paused| is 0; the time while it is nonzero does not count. False when
  // the bound passed.
  bool AcquireWithin(DWORD bound_ms, const volatile LONG* paused);
  void Release();

 private:
  CRITICAL_SECTION section_;
  bool created_;
};

// Holds the crash lock for a scope, whatever way the scope is left.
class CCrashLockGuard {
 public:
  explicit CCrashLockGuard(CCrashLock* lock) : lock_(lock) { lock_->Acquire(); }
  // Holds it only when it was taken within the bound (see AcquireWithin).
  CCrashLockGuard(CCrashLock* lock, DWORD bound_ms, const volatile LONG* paused)
      : lock_(lock->AcquireWithin(bound_ms, paused) ? lock : nullptr) {}
  ~CCrashLockGuard() {
    if (lock_) lock_->Release();
  }
  bool held() const { return lock_ != nullptr; }
  CCrashLockGuard(const CCrashLockGuard&) = delete;
  CCrashLockGuard& operator=(const CCrashLockGuard&) = delete;

 private:
  CCrashLock* lock_;
};

// How long an entry of the filter waits for the crash lock that another
// thread holds. A whole crash report takes under 10 s even under Wine (most
// of it the minidump), so an entry that holds the lock far longer is stuck:
// typically waiting for the process heap that the faulting thread itself
// holds locked (heap corruption that faults on two threads). The waiting
// entry then ends the process with its own exception code, and the files
// that were complete stay. While the crash notice box waits for its OK the
// wait does not count: the box is meant to stay until someone has read it.
const DWORD kCrashLockWaitMs = 60000;

extern CCrashLock g_crash_lock;

class CUnhandledException {
 public:
  // Installs the hooks under the crash lock. A repeated installation keeps
  // the filter that was in force before the first one.
  CUnhandledException();
  // Resets the LAN proxy settings; the filter stays installed.
  virtual ~CUnhandledException();
  CUnhandledException(const CUnhandledException&) = delete;
  CUnhandledException& operator=(const CUnhandledException&) = delete;

  // The process's top-level exception filter. Reports the first fault of
  // the process (null pointers: the minidump and an empty report only),
  // then puts back the filter that was in force before. Always returns
  // EXCEPTION_EXECUTE_HANDLER.
  static LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers);
};

// Null until InstallCrashHandler; then the handler, until the end of the
// process.
extern CUnhandledException* g_unhandled_exception;

// The static start-up steps, in their order (see above).
void CreateCrashLock();
void AllocateCrashReportBuffer();
void InstallCrashHandler();

// The three steps as one object, for the program's main source to define
// in its place among the static start-up objects.
struct CrashHandlerStartupStep {
  CrashHandlerStartupStep() {
    CreateCrashLock();
    AllocateCrashReportBuffer();
    InstallCrashHandler();
  }
};

// A structured exception thrown as a C++ exception by the translator.
class CSeException {
 public:
  explicit CSeException(EXCEPTION_POINTERS* pointers) : pointers_(pointers) {}
  EXCEPTION_POINTERS* pointers() const { return pointers_; }

 private:
  EXCEPTION_POINTERS* pointers_;
};

// The structured-exception translator of the main thread: throws a
// CSeException holding the pointers. Only a compiler whose run time
// translates structured exceptions calls it; GCC's exceptions never do (a
// catch clause does not receive an access violation there), so a fault
// passes every catch clause and reaches the top-level filter.
[[noreturn]] void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers);

// The pure-virtual-call handler: reports a breakpoint exception of the
// calling thread through the filter and returns; the caller then ends the
// process.
void OnPureCall();

// The code under which an uncaught C++ exception is reported.
const DWORD kUncaughtCppExceptionCode = 0xE06D7363;
// The run time's terminate handler. GCC's 32-bit programs unwind with
// DWARF tables: a C++ exception that nothing catches never reaches the
// top-level filter but calls std::terminate, and abort() would end the
// process (with a message box in a GUI program) without any crash file. The
// handler reports it through the filter as a C++ exception and ends the
// process with that code.
void OnTerminate();

// Sets the current user's LAN settings to a direct connection without an
// automatic configuration script; true when the system took them.
bool ResetSystemProxy();

// Creates the minidump file and has WriteMiniDump fill it; nothing happens
// when the file cannot be created.
void WriteKernelDump(EXCEPTION_POINTERS* pointers);
// Writes the minidump into |file|, then shows the crash notice box when it
// is enabled. Without pointers the dump records a breakpoint exception
// taken on the spot.
void WriteMiniDump(HANDLE file, EXCEPTION_POINTERS* pointers);

// The crash notice texts, in the GBK code page.
extern const char kCrashNoticeText[];
extern const char kCrashNoticeCaption[];

// Breakpoint exception pointers of the calling thread, taken here: the
// record's address is the captured program counter.
struct CapturedBreakpoint {
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
};
void CaptureBreakpoint(CapturedBreakpoint* captured);

#endif  // CRASHREPORT_UNHANDLEDEXCEPTION_H_
