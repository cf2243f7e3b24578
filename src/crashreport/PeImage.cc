/*
 * Reads a PE module's bytes through little-endian reads whose bounds are checked, and answers
 * where a module offset falls in the module's COFF symbols and line numbers. ParseMappedImage runs
 * first. It finds the NT headers, then calls FindCoffDebugInfo (which walks the section table
 * through FindSectionByName), and stores the symbol table and string table offsets in a
 * MappedImage. LookupCoffSymbol and LookupCoffLine then take that MappedImage and the same view
 * and scan records for the offset. A false answer comes only from a read that left the view; a
 * file that is simply not a PE answers true with its flags false.
 */
#include "crashreport/PeImage.h"

#include <cstring>

namespace pe_image {

namespace {

// True when count bytes from offset lie inside the view. Comparing count with size - start, rather
// than adding start + count, keeps huge values from wrapping: with size 100, offset 98 and count
// 4, the test is 4 <= 2, so the answer is false.
bool InView(ByteView view, int64_t offset, uint64_t count) {
  if (!view.data || offset < 0) return false;
  const uint64_t start = static_cast<uint64_t>(offset);
  return start <= view.size && count <= view.size - start;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// NumberOfSections and SizeOfOptionalHeader give the section table.
bool SectionTable(ByteView view, const MappedImage& image, uint16_t* count, int64_t* first) {
  uint16_t optional_size = 0;
  // NumberOfSections sits 2 bytes into the file header and SizeOfOptionalHeader sits 16 bytes into
  // it.
  if (!ReadU16(view, image.nt_headers + kFileHeaderOffset + 2, count) ||
      !ReadU16(view, image.nt_headers + kFileHeaderOffset + 16, &optional_size)) {
    return false;
  }
  *first = image.nt_headers + kOptionalHeaderOffset + optional_size;
  return true;
}

// Copies a symbol record's name: the 8-byte short name, or a long name from
// the string table (first four name bytes 0), cut to 63 characters.
bool CopySymbolName(ByteView view, const MappedImage& image, int64_t record,
                    char (&name)[kSymbolNameChars + 1]) {
  uint32_t zeroes = 0;
  if (!ReadU32(view, record, &zeroes)) return false;
  int64_t source = record;
  size_t limit = 8;
  // A zero first word marks a long name; the next word is its offset into the string table.
  if (zeroes == 0) {
    uint32_t string_offset = 0;
    if (!ReadU32(view, record + 4, &string_offset)) return false;
    source = image.string_table + string_offset;
    limit = kSymbolNameChars;
  }
  size_t i = 0;
  // An 8-character short name has no terminator, so the limit also ends the loop; name has room
  // for limit characters plus the terminator.
  for (; i < limit; ++i) {
    uint8_t c = 0;
    if (!ReadU8(view, source + static_cast<int64_t>(i), &c)) return false;
    if (c == 0) break;
    name[i] = static_cast<char>(c);
  }
  name[i] = '\0';
  return true;
}

bool IsCodeSectionName(const char* name) {
  // Five characters are compared. For ".text" these are its letters only, so any name that starts
  // with .text matches. "CODE" is compared with its terminator, so it must match whole.
  return CompareNoCase(name, ".text", 5) == 0 || CompareNoCase(name, "CODE", 5) == 0;
}

}  // namespace

bool ReadU8(ByteView view, int64_t offset, uint8_t* value) {
  if (!InView(view, offset, 1)) return false;
  *value = view.data[offset];
  return true;
}

bool ReadU16(ByteView view, int64_t offset, uint16_t* value) {
  if (!InView(view, offset, 2)) return false;
  const unsigned char* p = view.data + offset;
  *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}

bool ReadU32(ByteView view, int64_t offset, uint32_t* value) {
  if (!InView(view, offset, 4)) return false;
  const unsigned char* p = view.data + offset;
  *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return true;
}

bool HasTerminatedText(ByteView view, int64_t offset) {
  if (!InView(view, offset, 1)) return false;
  const size_t start = static_cast<size_t>(offset);
  // The search runs to the end of the view, not to any field length, so text with no NUL before
  // the view ends answers false.
  return std::memchr(view.data + start, 0, view.size - start) != nullptr;
}

int CompareNoCase(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char x = FoldCase(a[i]);
    const char y = FoldCase(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    // Both sides hold the same NUL here, so equal shorter strings compare equal before count runs
    // out: ".debug" against an 8-byte field padded with NULs gives 0.
    if (x == '\0') return 0;
  }
  return 0;
}

bool SectionContainsRva(const unsigned char* section_header, uint64_t rva, uint32_t* offset) {
  const ByteView header = {section_header, kSectionHeaderSize};
  uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0;
  // The view is exactly the 40-byte header, so the reads of VirtualSize (8), VirtualAddress (12)
  // and SizeOfRawData (16) stay inside it.
  ReadU32(header, 8, &virtual_size);
  ReadU32(header, 12, &virtual_address);
  ReadU32(header, 16, &raw_size);
  const uint64_t size = raw_size > virtual_size ? raw_size : virtual_size;
  // The sum is 64-bit and cannot wrap. With VirtualAddress 0x1000 and size 0x200, rvas 0x1000
  // through 0x1200 match, and 0x1200 gives offset 0x200.
  if (rva < virtual_address || rva > virtual_address + size) return false;
  *offset = static_cast<uint32_t>(rva - virtual_address);
  return true;
}

bool ParseMappedImage(ByteView view, MappedImage* image) {
  *image = MappedImage();
  // A view without data gives a result with every flag false, and the answer is still true.
  if (!view.data) return true;

  uint16_t dos_signature = 0;
  uint32_t nt_offset = 0;
  if (!ReadU16(view, 0, &dos_signature)) return false;
  // Not an MZ file: the answer is true with nothing found, because only a read that left the view
  // gives false.
  if (dos_signature != kDosSignature) return true;
  // Offset 60 of the DOS header holds e_lfanew, the file offset of the NT headers.
  if (!ReadU32(view, 60, &nt_offset)) return false;
  // This flag is set before the PE signature is checked, so it stays true for an MZ file with a
  // wrong signature.
  image->has_nt_headers = true;
  image->nt_headers = nt_offset;
  uint32_t nt_signature = 0;
  if (!ReadU32(view, image->nt_headers, &nt_signature)) return false;
  if (nt_signature != kNtSignature) return true;

  // nt_headers must be stored before this call, because the section search inside it finds the
  // section table from it.
  if (!FindCoffDebugInfo(view, *image, &image->has_coff_debug_info, &image->coff_debug_info)) {
    return false;
  }

  uint32_t symbol_pointer = 0;
  // PointerToSymbolTable sits 8 bytes into the file header; zero means the file has no COFF symbol
  // table.
  if (!ReadU32(view, image->nt_headers + kFileHeaderOffset + 8, &symbol_pointer)) return false;
  if (symbol_pointer != 0) {
    image->has_symbol_table = true;
    image->symbol_table = symbol_pointer;
  }
  if (!ReadU32(view, image->nt_headers + kFileHeaderOffset + 12, &image->number_of_symbols)) {
    return false;
  }
  // This is computed even without a symbol table, so it means something only with
  // has_symbol_table. With the table at 0x1000 and 3 records, the string table is at 0x1000 + 3 *
  // 18 = 0x1036.
  image->string_table =
      image->symbol_table + static_cast<int64_t>(kSymbolRecordSize) * image->number_of_symbols;
  return true;
}

bool FindSectionByName(ByteView view, const MappedImage& image, const char* name, bool* found,
                       int64_t* section_header) {
  *found = false;
  uint16_t count = 0;
  int64_t header = 0;
  if (!SectionTable(view, image, &count, &header)) return false;
  for (uint16_t i = 0; i < count; ++i, header += kSectionHeaderSize) {
    // Nine bytes with a zero last byte, so a full 8-character name is still terminated for the
    // compare.
    char section_name[9] = {};
    for (int k = 0; k < 8; ++k) {
      uint8_t c = 0;
      if (!ReadU8(view, header + k, &c)) return false;
      section_name[k] = static_cast<char>(c);
    }
    if (CompareNoCase(section_name, name, 8) == 0) {
      *found = true;
      *section_header = header;
      return true;
    }
  }
  return true;
}

bool FindCoffDebugInfo(ByteView view, const MappedImage& image, bool* found,
                       int64_t* coff_debug_info) {
  *found = false;
  const int64_t file_header = image.nt_headers + kFileHeaderOffset;
  const int64_t optional_header = image.nt_headers + kOptionalHeaderOffset;
  uint32_t symbol_pointer = 0;
  if (!ReadU32(view, file_header + 8, &symbol_pointer)) return false;
  // Without a COFF symbol table the debug directory is not searched.
  if (symbol_pointer == 0) return true;

  // The data directories follow the fields that PE32 and PE32+ lay out
  // differently.
  uint16_t magic = 0;
  if (!ReadU16(view, optional_header, &magic)) return false;
  // The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
  // one. Each directory is 8 bytes (address, then size), so the debug entry is 6 * 8 = 48 bytes
  // further on.
  const int64_t directories = optional_header + (magic == kPe32PlusMagic ? 112 : 96);
  const int64_t debug_entry = directories + 8 * kDebugDirectoryIndex;
  uint32_t directory_address = 0;
  if (!ReadU32(view, debug_entry, &directory_address)) return false;
  if (directory_address == 0) return true;

  bool have_section = false;
  int64_t section = 0;
  uint32_t section_address = 0, section_raw = 0;
  int64_t directory = 0;
  if (!FindSectionByName(view, image, ".debug", &have_section, &section)) return false;
  if (have_section) {
    if (!ReadU32(view, section + 12, &section_address)) return false;
  }
  // Only when .debug starts exactly at the directory's address is the directory taken to begin at
  // that section's PointerToRawData, 20 bytes into its header.
  if (have_section && section_address == directory_address) {
    if (!ReadU32(view, section + 20, &section_raw)) return false;
    directory = section_raw;
  } else {
    if (!FindSectionByName(view, image, ".rdata", &have_section, &section)) return false;
    if (!have_section) return true;
    if (!ReadU32(view, section + 12, &section_address) ||
        !ReadU32(view, section + 20, &section_raw)) {
      return false;
    }
    // Otherwise the address is mapped through .rdata. With .rdata at 0x2000 in memory and 0x1400
    // in the file, directory address 0x2100 gives file offset 0x1400 - 0x2000 + 0x2100 = 0x1500.
    directory = static_cast<int64_t>(section_raw) - section_address + directory_address;
  }

  uint32_t directory_size = 0;
  if (!ReadU32(view, debug_entry + 4, &directory_size)) return false;
  // Any size left over after whole 28-byte entries is not read.
  const uint32_t entries = directory_size / kDebugEntrySize;
  for (uint32_t i = 0; i < entries; ++i) {
    const int64_t entry = directory + static_cast<int64_t>(i) * kDebugEntrySize;
    uint32_t type = 0;
    if (!ReadU32(view, entry + 12, &type)) return false;
    // The type sits 12 bytes into each entry and PointerToRawData sits 24 bytes in; the first COFF
    // entry wins.
    if (type == kDebugTypeCoff) {
      uint32_t raw = 0;
      if (!ReadU32(view, entry + 24, &raw)) return false;
      *found = true;
      *coff_debug_info = raw;
      return true;
    }
  }
  return true;
}

bool LookupCoffSymbol(ByteView view, const MappedImage& image, uint32_t offset,
                      CoffSymbolLookup* result) {
  result->file_found = false;
  result->function_found = false;
  result->function_name[0] = '\0';
  if (!image.has_symbol_table) return true;

  bool have_file_record = false;
  int64_t file_record = 0;
  bool have_offset_file = false;
  int64_t offset_file = 0;
  int64_t function = 0;
  uint32_t best_value = 0;
  char name[kSymbolNameChars + 1];

  uint64_t index = 0;
  // index counts auxiliary records too, so it advances by 1 + aux_count at the end of each pass.
  while (index < image.number_of_symbols) {
    const int64_t record = image.symbol_table + static_cast<int64_t>(index) * kSymbolRecordSize;
    uint32_t value = 0;
    uint16_t type = 0;
    uint8_t storage_class = 0, aux_count = 0;
    // Each 18-byte record holds its name at 0, Value at 8, Type at 14, StorageClass at 16 and
    // NumberOfAuxSymbols at 17.
    if (!ReadU32(view, record + 8, &value) || !ReadU16(view, record + 14, &type) ||
        !ReadU8(view, record + 16, &storage_class) || !ReadU8(view, record + 17, &aux_count)) {
      return false;
    }
    // The latest FILE record is kept, so a code section record is tied to the FILE record before
    // it.
    if (storage_class == kStorageClassFile) {
      have_file_record = true;
      file_record = record;
    }
    if (!CopySymbolName(view, image, record, name)) return false;
    // Only a section definition carries its length, in its first auxiliary
    // record; a record without one is followed by the next symbol.
    if (IsCodeSectionName(name) && aux_count > 0 && value <= offset) {
      uint32_t length = 0;
      if (!ReadU32(view, record + kSymbolRecordSize, &length)) return false;
      // Both ends count: with value 0x1000 and length 0x200, offsets 0x1000 through 0x1200 match.
      // A later covering section record replaces an earlier one.
      if (offset <= static_cast<uint64_t>(value) + length) {
        have_offset_file = have_file_record;
        offset_file = file_record;
      }
    }
    // Bits 4 and 5 of Type hold the derived type, and 0x20 there marks a function.
    const bool is_function = (type & 0x30) == 0x20;
    if (is_function &&
        (storage_class == kStorageClassExternal || storage_class == kStorageClassStatic) &&
        value <= offset && value > best_value) {
      function = record;
      best_value = value;
    }
    index += 1 + static_cast<uint64_t>(aux_count);
  }

  if (have_offset_file) {
    // The FILE record's name is raw text in the auxiliary record right behind it.
    const int64_t file_name = offset_file + kSymbolRecordSize;
    if (!HasTerminatedText(view, file_name)) return false;
    result->file_found = true;
    result->file_name = file_name;
  }
  if (best_value != 0) {
    if (!CopySymbolName(view, image, function, result->function_name)) return false;
    result->function_found = true;
  }
  return true;
}

bool LookupCoffLine(ByteView view, const MappedImage& image, uint32_t offset, bool* found,
                    uint16_t* line) {
  *found = false;
  if (!image.has_coff_debug_info) return true;
  uint32_t count = 0, first_offset = 0;
  // The COFF symbols header gives NumberOfLinenumbers at 8 and, at 12, the offset of the first
  // line-number record from the header itself.
  if (!ReadU32(view, image.coff_debug_info + 8, &count) ||
      !ReadU32(view, image.coff_debug_info + 12, &first_offset)) {
    return false;
  }
  const int64_t first = image.coff_debug_info + first_offset;
  uint32_t best_address = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t record = first + static_cast<int64_t>(i) * kLineNumberSize;
    uint32_t address = 0;
    uint16_t number = 0;
    if (!ReadU32(view, record, &address) || !ReadU16(view, record + 4, &number)) return false;
    if (number != 0 && address <= offset && address > best_address) {
      best_address = address;
      *line = number;
      *found = true;
    }
  }
  return true;
}

}  // namespace pe_image
