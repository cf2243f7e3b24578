// GCC code calls __cxa_pure_virtual for a pure virtual call (the run
// time's pure-call handler is never consulted). Defined here, in an object
// of its own that every program with the crash handler links, so that such
// a call is reported before the process ends.
#include <stdlib.h>

#include "crashreport/UnhandledException.h"

namespace {

// Ends the process with abort()'s exit code, without its message box: the
// crash files are written already.
[[noreturn]] void ReportAndEnd() {
  OnPureCall();
  _exit(3);
}

}  // namespace

extern "C" void __cxa_pure_virtual() { ReportAndEnd(); }

// Defined beside it, so that the run time's definitions of both, which
// share one object, are never linked in as well.
extern "C" void __cxa_deleted_virtual() { ReportAndEnd(); }
