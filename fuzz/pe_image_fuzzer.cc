// libFuzzer target for the crash report's PE/COFF parsing: any file must
// parse without a read outside its bytes, and what the lookups return must
// lie inside them. Built natively with ASan and UBSan by scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crashreport/PeImage.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pe_image::ByteView view = {data, size};
  pe_image::MappedImage image;
  pe_image::ParseMappedImage(view, &image);

  bool found = false;
  int64_t header = 0;
  for (const char* name : {".text", ".debug", ".rdata", "CODE"}) {
    if (pe_image::FindSectionByName(view, image, name, &found, &header) && found) {
      Check(header >= 0 && static_cast<uint64_t>(header) + 8 <= size);
      uint32_t offset = 0;
      if (static_cast<uint64_t>(header) + pe_image::kSectionHeaderSize <= size) {
        pe_image::SectionContainsRva(data + header, 0x1000, &offset);
      }
    }
  }
  pe_image::FindCoffDebugInfo(view, image, &found, &header);

  // Offsets: a few fixed ones and one taken from the input's last bytes.
  uint32_t tail = 0;
  if (size >= 4) std::memcpy(&tail, data + size - 4, 4);
  for (uint32_t offset : {0u, 100u, 0x1000u, 0xFFFFFFFFu, tail}) {
    pe_image::CoffSymbolLookup symbol;
    if (pe_image::LookupCoffSymbol(view, image, offset, &symbol)) {
      if (symbol.file_found) {
        Check(symbol.file_name >= 0 && static_cast<uint64_t>(symbol.file_name) < size);
        Check(std::memchr(data + symbol.file_name, 0, size - symbol.file_name) != nullptr);
      }
      Check(std::strlen(symbol.function_name) <= pe_image::kSymbolNameChars);
    }
    uint16_t line = 0;
    pe_image::LookupCoffLine(view, image, offset, &found, &line);
  }
  return 0;
}
