#ifndef CRASHREPORT_PEIMAGE_H_
#define CRASHREPORT_PEIMAGE_H_

// PE/COFF parsing over the bytes of a module file, for the crash report.
// Plain functions over a byte range, free of Windows headers, so that they
// also build natively and run under the sanitizers and the fuzzer.
//
// The file may be anything: every offset, count and string followed here is
// checked against the range first. A walk that would leave the range stops
// there and the function answers false ("stopped"); what it had found until
// then stays in its outputs. Callers treat a stop like a fault in the middle
// of that step: nothing more comes of the step.

#include <cstddef>
#include <cstdint>

namespace pe_image {

const uint16_t kDosSignature = 0x5A4D;  // "MZ"
const uint32_t kNtSignature = 0x4550;   // "PE\0\0"
const uint16_t kPe32Magic = 0x10B;
const uint16_t kPe32PlusMagic = 0x20B;
const uint32_t kDosHeaderSize = 64;
const uint32_t kFileHeaderOffset = 4;       // in the NT headers
const uint32_t kOptionalHeaderOffset = 24;  // in the NT headers
const uint32_t kSectionHeaderSize = 40;
const uint32_t kSymbolRecordSize = 18;
const uint32_t kDebugEntrySize = 28;
const uint32_t kLineNumberSize = 6;
const uint32_t kDebugTypeCoff = 1;
const uint32_t kDebugDirectoryIndex = 6;
const uint8_t kStorageClassExternal = 2;
const uint8_t kStorageClassStatic = 3;
const uint8_t kStorageClassFile = 103;
// Longest symbol name kept, without its terminator.
const size_t kSymbolNameChars = 63;

struct ByteView {
  const unsigned char* data;
  size_t size;
};

// Little-endian reads; false when the bytes are not all inside the view.
bool ReadU8(ByteView view, int64_t offset, uint8_t* value);
bool ReadU16(ByteView view, int64_t offset, uint16_t* value);
bool ReadU32(ByteView view, int64_t offset, uint32_t* value);
// True when a NUL lies at or after |offset| inside the view, so the text
// there can be used as a C string.
bool HasTerminatedText(ByteView view, int64_t offset);

// Compares at most |count| characters, ASCII letters without regard to
// case, stopping at the first NUL of either side.
int CompareNoCase(const char* a, const char* b, size_t count);

// The section header (40 bytes) contains |rva| when VirtualAddress <= rva
// <= VirtualAddress + the larger of SizeOfRawData and VirtualSize, both
// ends included. Then |offset| is rva - VirtualAddress.
bool SectionContainsRva(const unsigned char* section_header, uint64_t rva, uint32_t* offset);

// What ParseMappedImage finds: offsets into the view, each valid only with
// its flag.
struct MappedImage {
  bool has_nt_headers;
  int64_t nt_headers;
  bool has_coff_debug_info;
  int64_t coff_debug_info;  // the COFF symbols header
  bool has_symbol_table;
  int64_t symbol_table;
  uint32_t number_of_symbols;
  int64_t string_table;  // directly behind the last symbol record
};

// "MZ" at the start, "PE\0\0" at e_lfanew; then the COFF debug information
// of the debug directory and the file header's symbol table.
bool ParseMappedImage(ByteView view, MappedImage* image);

// The first section header whose 8-byte name equals |name| without regard
// to case; |found| false when none does.
bool FindSectionByName(ByteView view, const MappedImage& image, const char* name, bool* found,
                       int64_t* section_header);

// The COFF entry of the debug directory, which lies in the ".debug" section
// whose address is the directory's, or else in ".rdata".
bool FindCoffDebugInfo(ByteView view, const MappedImage& image, bool* found, int64_t* coff_debug_info);

// What the symbol table says about one offset from the module base.
struct CoffSymbolLookup {
  bool file_found;
  int64_t file_name;  // NUL-terminated text in the view
  bool function_found;
  char function_name[kSymbolNameChars + 1];
};

// One walk over the symbol records: the FILE record whose ".text" (or
// "CODE") section record (one with an auxiliary record, which holds its
// length) covers the offset, and the function symbol with the highest
// nonzero value not above it.
bool LookupCoffSymbol(ByteView view, const MappedImage& image, uint32_t offset,
                      CoffSymbolLookup* result);

// The COFF line number with the highest nonzero address not above the
// offset; |found| false when none.
bool LookupCoffLine(ByteView view, const MappedImage& image, uint32_t offset, bool* found,
                    uint16_t* line);

}  // namespace pe_image

#endif  // CRASHREPORT_PEIMAGE_H_
