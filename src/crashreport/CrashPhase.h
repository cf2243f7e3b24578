#ifndef CRASHREPORT_CRASHPHASE_H_
#define CRASHREPORT_CRASHPHASE_H_

// Points in the work of the crash filter's first entry. The programs link
// the marker of CrashPhase.cc, which does nothing; the crash benchmark's
// build of TesselClient links one of its own in its place that records the
// time of each point, to show where a crash's time goes.
enum CrashPhase {
  kCrashPhaseEntered,       // the filter is called
  kCrashPhaseLocked,        // its first entry holds the crash lock
  kCrashPhaseSymbolsBegin,  // the symbol library's binding and initialisation
  kCrashPhaseSymbolsEnd,
  kCrashPhaseDumpBegin,     // "kernel.dmp"
  kCrashPhaseDumpEnd,
  kCrashPhaseWalkBegin,     // the call stack, with the symbols' clean-up
  kCrashPhaseWalkEnd,
  kCrashPhaseFinished,      // every file written
};

void MarkCrashPhase(CrashPhase phase);

#endif  // CRASHREPORT_CRASHPHASE_H_
