#ifndef CRASHREPORT_CRASHFILES_H_
#define CRASHREPORT_CRASHFILES_H_

#include <string>

// Where an edition keeps its crash files, and its crash-notice switch.
// The crash handler is the same in both editions; each edition links its
// own definitions of these (TesselClient: TesselCrashFiles.cc, all in the
// configuration directory). Each call computes its answer afresh.

// The minidump "kernel.dmp".
std::wstring CrashDumpPath();
// "exception.ini" as the profile-file functions take it: a bare name
// follows the edition's profile rule, a path is used as it stands.
std::string CrashExceptionProfile();
// The gzip-compressed report "kernelerr.dat".
std::string CrashReportPath();
// "pop_errorbox" of the edition's "p2pnetwork.ini"; nonzero shows the crash
// notice box after the minidump.
int IsCrashNoticeEnabled();

#endif  // CRASHREPORT_CRASHFILES_H_
