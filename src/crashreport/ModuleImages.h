#ifndef CRASHREPORT_MODULEIMAGES_H_
#define CRASHREPORT_MODULEIMAGES_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>

// What the crash report knows about the modules mapped into the process:
// a module file's headers, the module and section that hold an address, the
// time text of file times, and the list of loaded modules that closes the
// report. Runs only inside the crash filter, under the crash lock.

// Wide and narrow module path buffers, terminator included.
const size_t kModulePathChars = MAX_PATH;
// Room for the longest file-time text (19 characters) and its terminator.
const size_t kFileTimeTextChars = 20;

// The DOS header and the NT headers of this build's own image format
// (PE32 in the 32-bit program, PE32+ in the 64-bit one). True only when both
// were read completely and both signatures match.
bool ReadImageHeaders(const wchar_t* path, IMAGE_DOS_HEADER* dos_header,
                      IMAGE_NT_HEADERS* nt_headers);

// Fills |path| (kModulePathChars, cleared by the caller) with the module
// that holds |address|; true when one of its sections holds it, and then
// |section| (1-based) and |offset| (from the section's start) are written.
bool AddressToSection(DWORD_PTR address, wchar_t* path, DWORD* section, DWORD* offset);

// The file time (UTC) as local time, "m/d/yyyy hh:mm:ss" with the seconds
// in steps of 2; empty when it has no MS-DOS form (before 1980, after 2107).
void FileTimeToText(const FILETIME& time, wchar_t* text, size_t text_chars);

// Appends the block of the module whose image starts at |allocation_base|,
// numbered |number|; false with nothing appended when no readable module
// lies there.
bool ReportModuleBlock(DWORD_PTR allocation_base, int number);

// One block per module of the process, in ascending address order,
// numbered from 1; true when at least one was appended.
bool ReportLoadedModules();

// How many pages the module walk covers: the low 4 GB in the 32-bit
// program; the whole user address space the system reports in the 64-bit
// one, where modules lie above 4 GB.
uint64_t ModuleWalkPageCount(DWORD page_size, uint64_t max_application_address);

#endif  // CRASHREPORT_MODULEIMAGES_H_
