#ifndef CRASHREPORT_CONTEXTREGISTERS_H_
#define CRASHREPORT_CONTEXTREGISTERS_H_

#include <windows.h>

#include <inttypes.h>

// The three registers the crash report follows, by their roles: program
// counter, stack pointer and frame pointer. The 32-bit programs read Eip,
// Esp and Ebp; the 64-bit test build reads Rip, Rsp and Rbp.
#if defined(_WIN64)
inline DWORD_PTR ContextProgramCounter(const CONTEXT& context) { return context.Rip; }
inline DWORD_PTR ContextStackPointer(const CONTEXT& context) { return context.Rsp; }
inline DWORD_PTR ContextFramePointer(const CONTEXT& context) { return context.Rbp; }
inline void SetContextProgramCounter(CONTEXT* context, DWORD_PTR pc) { context->Rip = pc; }
// Wide-format conversion of an address: as many digits as it needs
// ("%08" gives at least eight), since modules lie above 4 GB here.
#define REPORT_ADDRESS_W L"I64X"
#else
inline DWORD_PTR ContextProgramCounter(const CONTEXT& context) { return context.Eip; }
inline DWORD_PTR ContextStackPointer(const CONTEXT& context) { return context.Esp; }
inline DWORD_PTR ContextFramePointer(const CONTEXT& context) { return context.Ebp; }
inline void SetContextProgramCounter(CONTEXT* context, DWORD_PTR pc) { context->Eip = pc; }
#define REPORT_ADDRESS_W L"X"
#endif

#endif  // CRASHREPORT_CONTEXTREGISTERS_H_
