#ifndef CRASHREPORT_EXCEPTIONREPORT_H_
#define CRASHREPORT_EXCEPTIONREPORT_H_

#include <windows.h>

#include <cstddef>

// The crash report's system block, exception-and-stack block and register
// block. Everything here runs inside the crash filter only: on the faulting
// thread, under the crash lock, at most once per process; the process-wide
// state below (the system message buffer, the symbol entry points) needs no
// lock of its own for that reason.
//
// The formats are those of the 32-bit programs. The 64-bit test build
// prints addresses and the 64-bit registers with all their digits.

// The separator line between the report's blocks: 52 hyphens.
extern const char kReportSeparator[];
void AppendReportSeparator();

// Time, program and user, operating system, processors and memory.
void ReportSystemBlock();

// The name of an exception code: the name table, else the code's message
// text from NTDLL.DLL's message table, kept in one process-wide buffer of
// 512 characters (which keeps its previous text when the system has none).
const wchar_t* ExceptionCodeName(DWORD code);

// The operating system's name ("unknown Windows version" when the query
// fails or the table does not list it) and its "major.minor.build" text
// (empty when the query fails). Nothing happens for a missing buffer.
const size_t kWindowsNameChars = 24;
const size_t kWindowsNumberChars = 40;
void DescribeWindowsVersion(char* name, size_t name_size, char* number, size_t number_size);

// Exception code and name, fault address with module, section, offset and
// version, then the call stack: with the symbol library when it binds,
// otherwise along the frame pointers. The walk may change the context.
void ReportFaultAndStack(EXCEPTION_POINTERS* pointers);

// Loads the system's IMAGEHLP.DLL (from the system directory, never from
// the program's), binds its six entry points and initialises the symbols
// of every module of the process, with deferred loading (a module's
// symbols are read when an address in it is first looked up). The library
// is never released. Symbols initialised through the same SymInitialize
// and not cleaned up since are used as they are.
bool BindSymbolHelpers();
// The same with |library| (null: none) in place of IMAGEHLP.DLL.
bool BindSymbolHelpersFrom(HMODULE library);
// Calls the bound SymCleanup for the current process; the next binding
// initialises the symbols anew.
void CleanupSymbolHelpers();

// Initialises the symbols of every module of the process, with deferred
// loading, through the system's DBGHELP.DLL, the minidump's library, before
// the minidump is written; true when they are. The minidump writer of Wine
// initialises every module's symbols itself when they are not initialised
// (and drops them again), and Wine's IMAGEHLP.DLL leads to the same
// functions: one initialisation then serves the minidump and the walk.
// Where IMAGEHLP.DLL has a SymInitialize of its own, the walk initialises
// through it as before.
bool InitializeSymbolsBeforeDump();

// The two forms of the call stack. The symbol walk needs BindSymbolHelpers
// first; it writes at most kMaxSymbolWalkFrames rows and ends at the first
// row that the report refuses. The frame-pointer walk reads only memory it
// has checked.
const int kMaxSymbolWalkFrames = 1000;
void WalkStackWithSymbols(CONTEXT* context);
void WalkFramePointers(const CONTEXT* context);

// The register lines, the separator line and at most one faulting-module
// entry: the module of the program counter, or, when the program counter
// is 0 (a call through a null pointer), the module of the return address
// that the call left at the top of the stack.
void ReportRegisters(const CONTEXT* context);

// Formats wide text (the system's wide formatter, at most 1024 characters)
// and appends it to the report in the ANSI code page, percent signs
// included. False when the report refused it.
bool AppendWideReportText(const wchar_t* format, ...);

#endif  // CRASHREPORT_EXCEPTIONREPORT_H_
