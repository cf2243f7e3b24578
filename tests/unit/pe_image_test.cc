// PE/COFF parsing over synthetic images: what it finds, and that no image
// makes it read outside the bytes it was given.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "crashreport/PeImage.h"
#include "gtest/gtest.h"
#include "pe/PeImageBuilder.h"

namespace {

using fixtures::BuildTypicalImage;
using fixtures::BuiltImage;
using fixtures::DebugPlace;
using fixtures::PeImageBuilder;
using pe_image::ByteView;
using pe_image::MappedImage;

ByteView View(const std::vector<uint8_t>& bytes) { return ByteView{bytes.data(), bytes.size()}; }

void Put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

MappedImage Parse(const std::vector<uint8_t>& bytes, bool* completed = nullptr) {
  MappedImage image;
  const bool done = pe_image::ParseMappedImage(View(bytes), &image);
  if (completed) *completed = done;
  return image;
}

struct Symbol {
  bool completed;
  std::string file;  // "" when none
  std::string function;  // "" when none
};

Symbol Lookup(const std::vector<uint8_t>& bytes, uint32_t offset) {
  const MappedImage image = Parse(bytes);
  pe_image::CoffSymbolLookup found;
  Symbol s;
  s.completed = pe_image::LookupCoffSymbol(View(bytes), image, offset, &found);
  if (s.completed && found.file_found) s.file = reinterpret_cast<const char*>(&bytes[found.file_name]);
  if (s.completed && found.function_found) s.function = found.function_name;
  return s;
}

TEST(PeImage, FindsHeadersDebugInfoAndSymbolsInBothFormats) {
  for (bool pe32_plus : {false, true}) {
    const BuiltImage built = BuildTypicalImage(pe32_plus);
    bool completed = false;
    const MappedImage image = Parse(built.bytes, &completed);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(image.has_nt_headers);
    EXPECT_EQ(built.nt_headers, image.nt_headers);
    EXPECT_TRUE(image.has_coff_debug_info) << pe32_plus;
    EXPECT_EQ(built.coff_debug_info, image.coff_debug_info);
    EXPECT_TRUE(image.has_symbol_table);
    EXPECT_EQ(built.symbol_table, image.symbol_table);
    EXPECT_EQ(built.string_table, image.string_table);
    EXPECT_EQ((built.string_table - built.symbol_table) / 18, image.number_of_symbols);
  }
}

TEST(PeImage, NonImagesYieldNothing) {
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  bool completed = false;
  MappedImage image = Parse(text, &completed);
  EXPECT_TRUE(completed);
  EXPECT_FALSE(image.has_nt_headers);

  // "MZ" but no "PE\0\0": only the NT headers are set.
  std::vector<uint8_t> dos = BuildTypicalImage().bytes;
  dos[0x41] = 'X';
  image = Parse(dos, &completed);
  EXPECT_TRUE(completed);
  EXPECT_TRUE(image.has_nt_headers);
  EXPECT_FALSE(image.has_coff_debug_info);
  EXPECT_FALSE(image.has_symbol_table);

  EXPECT_TRUE(pe_image::ParseMappedImage(ByteView{nullptr, 0}, &image));
  EXPECT_FALSE(image.has_nt_headers);
}

TEST(PeImage, FindsTheCoffEntryWhereverTheDirectoryLies) {
  struct Case {
    DebugPlace place;
    std::vector<uint32_t> types;
    bool found;
  } cases[] = {
      {DebugPlace::kDebugSection, {1}, true},
      {DebugPlace::kDebugSection, {1, 2, 4}, true},
      {DebugPlace::kDebugSection, {2, 4, 1}, true},
      {DebugPlace::kDebugSection, {2, 4, 9}, false},
      {DebugPlace::kRdataSection, {2, 1}, true},
      {DebugPlace::kRdataSection, {2}, false},
      {DebugPlace::kNone, {}, false},
  };
  for (const Case& c : cases) {
    PeImageBuilder builder;
    builder.AddSection(".text", 0x1000, 0x100, 0x200);
    builder.AddSection(".rdata", 0x2000, 0x100, 0x200);
    builder.AddSection(".debug", 0x3000, 0x100, 0x200);
    builder.SetDebugDirectory(c.place, c.types);
    builder.AddFunction("f", 1);
    const BuiltImage built = builder.Build();
    const MappedImage image = Parse(built.bytes);
    EXPECT_EQ(c.found, image.has_coff_debug_info) << static_cast<int>(c.place) << " " << c.types.size();
    if (c.found) {
      EXPECT_EQ(built.coff_debug_info, image.coff_debug_info);
    }
  }

  // Without a symbol table the debug directory is not looked at.
  PeImageBuilder builder;
  builder.AddSection(".debug", 0x3000, 0x100, 0x200);
  builder.SetDebugDirectory(DebugPlace::kDebugSection, {1});
  builder.set_no_symbol_table(true);
  const MappedImage image = Parse(builder.Build().bytes);
  EXPECT_FALSE(image.has_coff_debug_info);
  EXPECT_FALSE(image.has_symbol_table);
}

TEST(PeImage, FindSectionByNameMatchesAtMostEightCharactersWithoutCase) {
  PeImageBuilder builder;
  builder.AddSection(".textbss", 0x1000, 0x10, 0);
  builder.AddSection(".TEXT", 0x2000, 0x10, 0);
  const BuiltImage built = builder.Build();
  const MappedImage image = Parse(built.bytes);
  bool found = false;
  int64_t header = 0;
  ASSERT_TRUE(pe_image::FindSectionByName(View(built.bytes), image, ".text", &found, &header));
  ASSERT_TRUE(found);
  EXPECT_EQ(".TEXT", std::string(reinterpret_cast<const char*>(&built.bytes[header]), 5));
  ASSERT_TRUE(pe_image::FindSectionByName(View(built.bytes), image, ".textbss_more", &found, &header));
  EXPECT_TRUE(found);  // only the first eight characters count
  ASSERT_TRUE(pe_image::FindSectionByName(View(built.bytes), image, ".data", &found, &header));
  EXPECT_FALSE(found);
}

TEST(PeImage, FunctionIsTheHighestValueNotAboveTheOffset) {
  const std::vector<uint8_t> bytes = BuildTypicalImage().bytes;
  const struct {
    uint32_t offset;
    const char* function;
  } cases[] = {
      {0, ""}, {99, ""}, {100, "function_100"}, {199, "function_100"},
      {200, "function_200"}, {260, "function_200"},  // not_a_fn, label_fn: no functions
      {299, "function_200"},
  };
  for (const auto& c : cases) {
    const Symbol s = Lookup(bytes, c.offset);
    ASSERT_TRUE(s.completed);
    EXPECT_EQ(c.function, s.function) << c.offset;
  }
  // A name of 64 characters or more is cut to its first 63.
  const Symbol s = Lookup(bytes, 5000);
  EXPECT_EQ(std::string(fixtures::kLongFunctionName, 63), s.function);
}

TEST(PeImage, FirstFunctionWinsAmongEqualValues) {
  PeImageBuilder builder;
  builder.AddFunction("first", 100);
  builder.AddFunction("second", 100);
  builder.AddFunction("zero", 0);
  const std::vector<uint8_t> bytes = builder.Build().bytes;
  EXPECT_EQ("first", Lookup(bytes, 150).function);
  EXPECT_EQ("", Lookup(bytes, 50).function);  // a value of 0 never wins
}

TEST(PeImage, FileIsTheFileRecordOfTheCoveringCodeSection) {
  const std::vector<uint8_t> bytes = BuildTypicalImage().bytes;
  const struct {
    uint32_t offset;
    const char* file;
  } cases[] = {
      {0, "first.c"}, {299, "first.c"},  // both ends belong to the section
      {300, "a/longer/path/to/second_source_file.c"},
      {399, "a/longer/path/to/second_source_file.c"},
      {400, ""},
  };
  for (const auto& c : cases) {
    const Symbol s = Lookup(bytes, c.offset);
    ASSERT_TRUE(s.completed);
    EXPECT_EQ(c.file, s.file) << c.offset;
  }

  // "CODE" counts as a code section name, ".texx" does not; a section
  // record before any FILE record has no file.
  PeImageBuilder builder;
  builder.AddSectionSymbol("code", 0, 10);
  builder.AddFile("x.c");
  builder.AddSectionSymbol(".texx", 20, 10);
  builder.AddSectionSymbol("CODE", 40, 10);
  const std::vector<uint8_t> other = builder.Build().bytes;
  EXPECT_EQ("", Lookup(other, 5).file);
  EXPECT_EQ("", Lookup(other, 25).file);
  EXPECT_EQ("x.c", Lookup(other, 45).file);
}

// Only a section record with an auxiliary record carries a length. A code
// section name on a record without one (a label, as mingw writes them) is
// followed by the next symbol: its name bytes are no length.
TEST(PeImage, CodeSectionRecordsWithoutAnAuxiliaryRecordCoverNothing) {
  PeImageBuilder builder;
  builder.AddFile("covering.c");
  builder.AddSectionSymbol(".text", 100, 99);
  builder.AddFile("labels.c");
  builder.AddSymbol(".text", 120, 0, 3);      // no auxiliary record
  builder.AddFunction("zzzzzzzz", 5000);      // read as a length: 0x7A7A7A7A
  builder.AddSymbol(".text$lb", 0, 0, 3);     // no auxiliary record, at 0
  builder.AddSymbol("~~~~", 0, 0, 3);         // read as a length: 0x7E7E7E7E
  builder.AddFile("last.c");
  builder.AddSectionSymbol(".text$zz", 6000, 10);
  const std::vector<uint8_t> bytes = builder.Build().bytes;
  const struct {
    uint32_t offset;
    const char* file;
  } cases[] = {
      {150, "covering.c"}, {120, "covering.c"},  // the label lies inside it
      {50, ""},           {1000, ""},
      {6005, "last.c"},  // the walk still counts the records right
  };
  for (const auto& c : cases) {
    const Symbol s = Lookup(bytes, c.offset);
    ASSERT_TRUE(s.completed);
    EXPECT_EQ(c.file, s.file) << c.offset;
  }
}

TEST(PeImage, LineIsTheHighestNonzeroLineNotAboveTheOffset) {
  const std::vector<uint8_t> bytes = BuildTypicalImage().bytes;
  const MappedImage image = Parse(bytes);
  const struct {
    uint32_t offset;
    bool found;
    uint16_t line;
  } cases[] = {
      {50, false, 0}, {99, false, 0}, {100, true, 10}, {199, true, 11},
      {200, true, 20}, {260, true, 20}, {300, true, 30}, {9999, true, 30},
  };
  for (const auto& c : cases) {
    bool found = false;
    uint16_t line = 0;
    ASSERT_TRUE(pe_image::LookupCoffLine(View(bytes), image, c.offset, &found, &line));
    EXPECT_EQ(c.found, found) << c.offset;
    if (c.found) {
      EXPECT_EQ(c.line, line) << c.offset;
    }
  }
}

TEST(PeImage, SectionHoldsBothEndsMeasuredByTheLargerSize) {
  unsigned char header[40] = {};
  auto set = [&](uint32_t virtual_size, uint32_t address, uint32_t raw_size) {
    for (int i = 0; i < 4; ++i) {
      header[8 + i] = static_cast<unsigned char>(virtual_size >> (8 * i));
      header[12 + i] = static_cast<unsigned char>(address >> (8 * i));
      header[16 + i] = static_cast<unsigned char>(raw_size >> (8 * i));
    }
  };
  uint32_t offset = 77;
  set(0x100, 0x1000, 0x200);  // raw data larger than the virtual size
  EXPECT_FALSE(pe_image::SectionContainsRva(header, 0xFFF, &offset));
  EXPECT_EQ(77u, offset);
  EXPECT_TRUE(pe_image::SectionContainsRva(header, 0x1000, &offset));
  EXPECT_EQ(0u, offset);
  EXPECT_TRUE(pe_image::SectionContainsRva(header, 0x1200, &offset));
  EXPECT_EQ(0x200u, offset);
  EXPECT_FALSE(pe_image::SectionContainsRva(header, 0x1201, &offset));
  set(0x300, 0x1000, 0);
  EXPECT_TRUE(pe_image::SectionContainsRva(header, 0x1300, &offset));
  // No wrap-around at the top of the 32-bit range.
  set(0x20, 0xFFFFFFF0, 0);
  EXPECT_TRUE(pe_image::SectionContainsRva(header, 0x100000000ull, &offset));
  EXPECT_EQ(0x10u, offset);
  EXPECT_FALSE(pe_image::SectionContainsRva(header, 5, &offset));
}

// Every cut of an image, and damaged counts and offsets, end the walks at
// the end of the bytes. Each cut lies in a heap block of exactly its size.
TEST(PeImage, NoImageLeadsOutsideItsBytes) {
  const std::vector<uint8_t> full = BuildTypicalImage().bytes;
  for (size_t size = 0; size <= full.size(); ++size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) memcpy(copy.get(), full.data(), size);
    const ByteView view{copy.get(), size};
    MappedImage image;
    pe_image::ParseMappedImage(view, &image);
    pe_image::CoffSymbolLookup symbol;
    bool found = false;
    uint16_t line = 0;
    for (uint32_t offset : {0u, 150u, 350u}) {
      pe_image::LookupCoffSymbol(view, image, offset, &symbol);
      pe_image::LookupCoffLine(view, image, offset, &found, &line);
    }
  }

  const BuiltImage built = BuildTypicalImage();
  const uint32_t file_header = built.nt_headers + 4;
  {
    std::vector<uint8_t> bytes = built.bytes;
    Put32(&bytes, file_header + 12, 0xFFFFFFFF);  // NumberOfSymbols
    MappedImage image = Parse(bytes);
    pe_image::CoffSymbolLookup symbol;
    EXPECT_FALSE(pe_image::LookupCoffSymbol(View(bytes), image, 150, &symbol));
  }
  {
    std::vector<uint8_t> bytes = built.bytes;
    Put32(&bytes, 60, 0x7FFFFFF0);  // e_lfanew
    bool completed = true;
    const MappedImage image = Parse(bytes, &completed);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(image.has_nt_headers);
    EXPECT_FALSE(image.has_symbol_table);
  }
  {
    std::vector<uint8_t> bytes = built.bytes;
    Put32(&bytes, built.coff_debug_info + 8, 0x40000000);  // NumberOfLinenumbers
    const MappedImage image = Parse(bytes);
    bool found = false;
    uint16_t line = 0;
    EXPECT_FALSE(pe_image::LookupCoffLine(View(bytes), image, 150, &found, &line));
  }
  {
    // A long name whose string-table offset points past the end.
    PeImageBuilder builder;
    builder.AddFunction("a_name_longer_than_eight", 10);
    std::vector<uint8_t> bytes = builder.Build().bytes;
    const MappedImage image = Parse(bytes);
    Put32(&bytes, image.symbol_table + 4, 0x10000);
    EXPECT_FALSE(Lookup(bytes, 20).completed);
  }
  {
    // A FILE name that runs to the end of the bytes without a terminator:
    // the records behind it hold no zero byte either.
    PeImageBuilder builder;
    builder.AddFile("seventeen_chars.c");
    builder.AddSectionSymbol(".text$ab", 0x01010101, 0x01010101);
    std::vector<uint8_t> bytes = builder.Build().bytes;
    const MappedImage image = Parse(bytes);
    const size_t file_aux = image.symbol_table + 18;
    bytes[file_aux + 17] = 'x';
    const size_t section = file_aux + 18;
    bytes[section + 12] = bytes[section + 13] = 1;  // section number
    bytes[section + 14] = bytes[section + 15] = 1;  // type
    for (size_t i = section + 18; i < section + 36; ++i) bytes[i] = 1;
    bytes.resize(section + 36);
    ASSERT_EQ(nullptr, memchr(&bytes[file_aux], 0, bytes.size() - file_aux));
    EXPECT_FALSE(Lookup(bytes, 0x01010102).completed);
    bytes.push_back(0);  // one terminator makes it a name again
    EXPECT_EQ(std::string("seventeen_chars.cx") + ".text$ab", Lookup(bytes, 0x01010102).file.substr(0, 26));
  }
}

}  // namespace
