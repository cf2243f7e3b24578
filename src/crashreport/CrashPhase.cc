// The programs' marker of the crash phases: nothing to record. Alone in its
// object, so that a program that defines its own marker never links this one.
#include "crashreport/CrashPhase.h"

void MarkCrashPhase(CrashPhase) {}
