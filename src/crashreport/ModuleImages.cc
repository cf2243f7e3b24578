/*
 * Reads module files and process memory for the crash report. ReportLoadedModules walks the
 * address space with VirtualQuery, one region at a time, and offers each new allocation base once
 * to ReportModuleBlock. That function reads the name of the module at the base, then its headers,
 * size and time from the file on disk, and its version resource, before appending the block.
 * AddressToSection goes from an address to its allocation base, the module file and the section in
 * the file's section table. Headers always come from the files, through ReadImageHeaders, not from
 * the mapped images.
 */
#include "crashreport/ModuleImages.h"

#include <psapi.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "base/scoped_handle.h"
#include "baseclass/TextConvert.h"
#include "baseclass/VersionResource.h"
#include "crashreport/PeImage.h"
#include "crashreport/ReportBuffer.h"
#include "crashreport/SystemFunctions.h"
#include "crashreport/SystemLibrary.h"

namespace {

// Read sharing only, so a file that another process holds open for writing cannot be opened here.
HANDLE OpenForReading(const wchar_t* path) {
  return ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ReadExactly(HANDLE file, void* buffer, DWORD size) {
  DWORD read = 0;
  // A short read counts as a failure, just like a failed one.
  return ::ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

bool SeekTo(HANDLE file, uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0;
}

// Goes through the section table in the module file; the first section
// that holds |rva| gives the result. The whole table must be in the file.
bool FindSectionInFile(const wchar_t* path, const IMAGE_DOS_HEADER& dos,
                       const IMAGE_NT_HEADERS& nt, uint64_t rva, DWORD* section,
                       DWORD* offset) {
  // The file is opened again, to check its size and to read the section table.
  base::win::ScopedHandle file(OpenForReading(path));
  LARGE_INTEGER file_size;
  if (!file.IsValid() || !::GetFileSizeEx(file.Get(), &file_size)) return false;
  // The table follows the optional header. e_lfanew is taken as unsigned and the sum is formed in
  // 64 bits, so the bound check below cannot wrap.
  const uint64_t table = static_cast<uint64_t>(static_cast<DWORD>(dos.e_lfanew)) +
                         pe_image::kOptionalHeaderOffset + nt.FileHeader.SizeOfOptionalHeader;
  const uint64_t count = nt.FileHeader.NumberOfSections;
  if (table + count * pe_image::kSectionHeaderSize > static_cast<uint64_t>(file_size.QuadPart) ||
      !SeekTo(file.Get(), table)) {
    return false;
  }
  // Reads at most 16 section headers at a time into a fixed stack buffer: 20 sections take one
  // batch of 16, then one of 4.
  const DWORD kBatch = 16;
  unsigned char headers[kBatch * pe_image::kSectionHeaderSize];
  for (DWORD first = 0; first < count; first += kBatch) {
    const DWORD n = static_cast<DWORD>(count - first < kBatch ? count - first : kBatch);
    if (!ReadExactly(file.Get(), headers, n * pe_image::kSectionHeaderSize)) return false;
    for (DWORD i = 0; i < n; ++i) {
      uint32_t section_offset = 0;
      if (pe_image::SectionContainsRva(headers + i * pe_image::kSectionHeaderSize, rva,
                                       &section_offset)) {
        *section = first + i + 1;
        *offset = section_offset;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool ReadImageHeaders(const wchar_t* path, IMAGE_DOS_HEADER* dos_header,
                      IMAGE_NT_HEADERS* nt_headers) {
  base::win::ScopedHandle file(OpenForReading(path));
  if (!file.IsValid()) return false;
  if (!ReadExactly(file.Get(), dos_header, sizeof(*dos_header)) ||
      dos_header->e_magic != IMAGE_DOS_SIGNATURE) {
    return false;
  }
  // A negative e_lfanew is rejected before it is used as a file offset.
  if (dos_header->e_lfanew < 0 || !SeekTo(file.Get(), static_cast<uint64_t>(dos_header->e_lfanew))) {
    return false;
  }
  // Reads IMAGE_NT_HEADERS in this build's size, so an image of the other bitness gets an optional
  // header with the wrong layout.
  return ReadExactly(file.Get(), nt_headers, sizeof(*nt_headers)) &&
         nt_headers->Signature == IMAGE_NT_SIGNATURE;
}

bool AddressToSection(DWORD_PTR address, wchar_t* path, DWORD* section, DWORD* offset) {
  MEMORY_BASIC_INFORMATION region;
  if (!::VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof(region))) return false;
  // The allocation base of the region serves as the module base; a free region has base 0 and
  // fails.
  const DWORD_PTR base = reinterpret_cast<DWORD_PTR>(region.AllocationBase);
  if (base == 0) return false;
  if (!ReadModuleFileName(reinterpret_cast<HMODULE>(base), path,
                          static_cast<DWORD>(kModulePathChars))) {
    return false;
  }
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS nt;
  if (!ReadImageHeaders(path, &dos, &nt)) return false;
  // The relative address is the distance from the allocation base.
  return FindSectionInFile(path, dos, nt, address - base, section, offset);
}

void FileTimeToText(const FILETIME& time, wchar_t* text, size_t text_chars) {
  if (!text || text_chars == 0) return;
  // The text stays empty when either conversion fails.
  text[0] = L'\0';
  FILETIME local;
  WORD date = 0, clock = 0;
  if (!::FileTimeToLocalFileTime(&time, &local) || !::FileTimeToDosDateTime(&local, &date, &clock)) {
    return;
  }
  // MS-DOS date bits: the day in bits 0-4, the month in bits 5-8, the years since 1980 in bits
  // 9-15. Time bits: seconds/2 in bits 0-4, minutes in bits 5-10, hours in bits 11-15.
  swprintf(text, text_chars, L"%d/%d/%d %02d:%02d:%02d", (date >> 5) & 0x0F, date & 0x1F,
           (date >> 9) + 1980, clock >> 11, (clock >> 5) & 0x3F, (clock & 0x1F) * 2);
}

bool ReportModuleBlock(DWORD_PTR allocation_base, int number) {
  const HMODULE module = reinterpret_cast<HMODULE>(allocation_base);
  char path[kModulePathChars] = {};
  // No readable module name at this base means no block, and the caller does not use up the
  // number.
  if (!ReadModuleFileName(module, path, static_cast<DWORD>(kModulePathChars))) return false;
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS nt;
  if (!ReadImageHeaders(AnsiToWide(path).c_str(), &dos, &nt)) return false;

  DWORD file_size = 0;
  wchar_t file_time[kFileTimeTextChars] = {};
  {
    base::win::ScopedHandle file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsValid()) {
      // Only the low 32 bits of the size are kept. A file that cannot be opened leaves the size at
      // 0 and the time empty.
      file_size = ::GetFileSize(file.Get(), nullptr);
      FILETIME written;
      if (::GetFileTime(file.Get(), nullptr, nullptr, &written)) {
        FileTimeToText(written, file_time, kFileTimeTextChars);
      }
    }
  }

  // Without the process-status information the image base is the
  // allocation base and the size the one the file's headers declare.
  const void* image_base = module;
  DWORD image_size = nt.OptionalHeader.SizeOfImage;
  MODULEINFO info;
  // When the process-status query succeeds, its base and size take the place of the defaults
  // above.
  if (SystemGetModuleInformation(::GetCurrentProcess(), module, &info, sizeof(info))) {
    image_base = info.lpBaseOfDll;
    image_size = info.SizeOfImage;
  }

  CReportBuffer& report = g_report_buffer;
  report.AppendFormat("Module %d\r\n", number);
  report.AppendFormat("%s\r\n", path);
  // The base in upper-case digits, as many as a pointer has: eight in the
  // 32-bit program. The run time's "%p" would print lower-case letters.
  report.AppendFormat("Image Base: 0x%0*" PRIXPTR "  Image Size: 0x%08x\r\n",
                      static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(image_base),
                      static_cast<unsigned>(image_size));
  report.AppendFormat("Checksum:   0x%08x  Time Stamp: 0x%08x\r\n",
                      static_cast<unsigned>(nt.OptionalHeader.CheckSum),
                      static_cast<unsigned>(nt.FileHeader.TimeDateStamp));
  // The size is printed as a signed value, left-aligned in 10 columns.
  report.AppendFormat("File Size:  %-10d  File Time:  %s\r\n", static_cast<int>(file_size),
                      WideStringToAnsi(file_time).c_str());
  report.AppendFormat("Version Information:\r\n");

  CVersionResource version(path);
  char text[200];
  // Each field is cleared before its getter, so a getter that writes nothing leaves an empty field
  // rather than the previous text.
  memset(text, 0, sizeof(text));
  version.GetCompanyName(text);
  report.AppendFormat("   Company:    %s\r\n", text);
  memset(text, 0, sizeof(text));
  version.GetProductName(text);
  report.AppendFormat("   Product:    %s\r\n", text);
  memset(text, 0, sizeof(text));
  version.GetFileDescription(text);
  report.AppendFormat("   FileDesc:   %s\r\n", text);
  const VersionWords& file = version.file_version();
  const VersionWords& product = version.product_version();
  report.AppendFormat("   FileVer:    %d.%d.%d.%d\r\n", file.major, file.minor, file.build,
                      file.revision);
  report.AppendFormat("   ProdVer:    %d.%d.%d.%d\r\n", product.major, product.minor,
                      product.build, product.revision);
  report.AppendFormat("\r\n");
  return true;
}

uint64_t ModuleWalkPageCount(DWORD page_size, uint64_t max_application_address) {
  // A page size of 0 gives 0 pages, and the walk then reports nothing.
  if (page_size == 0) return 0;
  // 4 GB in pages: with 4096-byte pages this is 262144 * 4 = 1048576 pages. The quarter is taken
  // first so that 4 GB itself never has to fit in 32 bits.
  if (sizeof(void*) == 4) return static_cast<uint64_t>(0x40000000 / page_size) * 4;
  // Every page up to and including the one that holds the highest user address.
  return max_application_address / page_size + 1;
}

bool ReportLoadedModules() {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const uint64_t page_size = system.dwPageSize;
  const uint64_t pages = ModuleWalkPageCount(
      system.dwPageSize, reinterpret_cast<DWORD_PTR>(system.lpMaximumApplicationAddress));
  // No pages means no walk and no block.
  if (pages == 0) return false;

  // Each allocation is tried once, at its first committed region; those
  // that are no module use up no number.
  const uint64_t skip = 65536 / page_size ? 65536 / page_size : 1;
  uint64_t page = 0;
  DWORD_PTR last_base = 0;
  int number = 1;
  while (page < pages) {
    MEMORY_BASIC_INFORMATION region;
    if (!::VirtualQuery(reinterpret_cast<void*>(static_cast<DWORD_PTR>(page * page_size)), &region,
                        sizeof(region)) ||
        region.RegionSize == 0) {
      // A failed query or an empty region moves the walk 64 KB forward instead of stopping it.
      page += skip;
      continue;
    }
    const uint64_t region_pages = region.RegionSize / page_size;
    // Jumps over the whole region; a region smaller than one page still advances one page, so the
    // walk always moves forward.
    page += region_pages ? region_pages : 1;
    const DWORD_PTR base = reinterpret_cast<DWORD_PTR>(region.AllocationBase);
    // The walk rises through memory, so each allocation is seen first at its lowest committed
    // region. last_base is updated even when the block fails, so a non-module allocation is not
    // tried again at its next region.
    if (region.State == MEM_COMMIT && base > last_base) {
      last_base = base;
      if (ReportModuleBlock(base, number)) ++number;
    }
  }
  // Numbers start at 1, so any value above 1 means that at least one block was appended.
  return number > 1;
}
