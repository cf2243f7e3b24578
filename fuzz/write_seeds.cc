// Writes the synthetic PE images of the unit tests as seeds for the fuzzer.
#include <cstdio>
#include <string>
#include <vector>

#include "pe/PeImageBuilder.h"

namespace {

// Returns true only when every byte was written and the close succeeded; the close result is
// checked too, so a write error that shows up only when the buffer is flushed still counts as a
// failure.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// Builds the same three sections, symbols and lines for each seed, so only |place| and |types|
// differ between the seeds it makes; the function name is passed as its own argument.
std::vector<uint8_t> WithDirectory(fixtures::DebugPlace place, std::vector<uint32_t> types) {
  fixtures::PeImageBuilder builder;
  builder.AddSection(".text", 0x1000, 0x100, 0x200);
  builder.AddSection(".rdata", 0x2000, 0x100, 0x200);
  builder.AddSection(".debug", 0x3000, 0x100, 0x200);
  builder.SetDebugDirectory(place, types);
  builder.AddFile("seed.c");
  builder.AddSectionSymbol(".text", 0, 0x100);
  builder.AddFunction("seed_function", 0x10);
  builder.AddFunction("a_seed_function_with_a_name_long_enough_for_the_string_table", 0x20, 3);
  builder.AddLine(0x10, 3);
  builder.AddLine(0x20, 9);
  return builder.Build().bytes;
}

}  // namespace

// Exit code 2 for a wrong argument count, 1 when a seed cannot be written. The && chain stops at
// the first failed write, so the seeds after it are not written. The folder must already exist,
// because fopen does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  bool ok = Write(dir + "typical_pe32plus", fixtures::BuildTypicalImage(true).bytes) &&
            Write(dir + "typical_pe32", fixtures::BuildTypicalImage(false).bytes) &&
            Write(dir + "debug_section", WithDirectory(fixtures::DebugPlace::kDebugSection, {2, 1})) &&
            Write(dir + "rdata_section", WithDirectory(fixtures::DebugPlace::kRdataSection, {1})) &&
            Write(dir + "no_coff_entry", WithDirectory(fixtures::DebugPlace::kDebugSection, {2, 4}));
  return ok ? 0 : 1;
}
