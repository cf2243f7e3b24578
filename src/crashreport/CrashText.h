#ifndef CRASHREPORT_CRASHTEXT_H_
#define CRASHREPORT_CRASHTEXT_H_

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

// Tables and small formatters of the crash report, free of system state.

// English description of an exception code ("an Access Violation");
// "an Unknown exception type" for codes outside the table.
const char* DescribeExceptionCode(DWORD code);

// The name of an exception code from the name table, or null when the code
// is not listed there.
const wchar_t* ExceptionCodeTableName(DWORD code);

// The operating system's name for a version query's platform, major and
// minor version and build number (its low 16 bits count).
const char* WindowsVersionName(DWORD platform, DWORD major, DWORD minor,
                               DWORD build);

// Bytes to the smallest whole number of megabytes that holds them.
unsigned long long BytesToMegabytes(unsigned long long bytes);

// The program's name in the report's first block: the file name after the
// last backslash, cut at its last dot unless that dot is its first
// character. A null path (the query failed) gives "Unknown".
std::string CrashedProgramName(const char* exe_path);

// The access-violation line, at most |size| - 1 characters. A url too long
// for the line is shortened so that the line still ends in "].\r\n".
// Returns the line's length.
size_t FormatAccessViolationLine(char* out, size_t size, ULONG_PTR access_kind,
                                 ULONG_PTR address, const char* client_id,
                                 int32_t now, const char* url);

#endif  // CRASHREPORT_CRASHTEXT_H_
