// Inline copies and lengths of short texts.
#include <string.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "gtest/gtest.h"

namespace {

// Every size through the word, half-word and run-time paths, from every
// start within a word: the bytes arrive, nothing around them changes.
TEST(Bytes, CopyTakesExactlyItsBytes) {
  std::vector<char> from(600), to(600);
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>(i * 7 + 1);
  for (size_t size = 0; size <= 300; ++size) {
    for (size_t offset = 0; offset < 8; ++offset) {
      std::fill(to.begin(), to.end(), '#');
      base::CopyBytes(to.data() + 16 + offset, from.data() + offset, size);
      for (size_t i = 0; i < to.size(); ++i) {
        const bool inside = i >= 16 + offset && i < 16 + offset + size;
        const char expected = inside ? from[i - 16] : '#';
        ASSERT_EQ(expected, to[i]) << "size " << size << " offset " << offset << " at " << i;
      }
    }
  }
}

TEST(Bytes, LengthStopsAtTheFirstZeroFromAnyStart) {
  alignas(8) char text[64];
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length = 0; start + length < sizeof(text); ++length) {
      memset(text, 'x', sizeof(text));
      text[start + length] = '\0';
      if (start + length + 1 < sizeof(text)) text[start + length + 1] = '\0';
      EXPECT_EQ(length, base::TextLength(text + start)) << start << " " << length;
    }
  }
  // A byte of 0x80 or 0x01 is no terminator.
  const char high[] = "\x80\x81\x01\xff\x80\x80\x80\x80\x80\x01";
  EXPECT_EQ(strlen(high), base::TextLength(high));
}

// The first of the byte looked for and the terminator, wherever each lies
// within or across words.
TEST(Bytes, FindStopsAtTheByteOrTheEnd) {
  alignas(8) char text[48];
  for (size_t start = 0; start < 8; ++start) {
    for (size_t end = start; end < sizeof(text); ++end) {
      for (size_t mark = start; mark <= end + 1 && mark < sizeof(text); ++mark) {
        memset(text, 'x', sizeof(text));
        text[end] = '\0';
        if (mark != end) text[mark] = '%';
        const size_t found = base::FindByteOrEnd(text + start, '%') - text;
        ASSERT_EQ(mark < end ? mark : end, found) << start << " " << end << " " << mark;
      }
    }
  }
  // Bytes next to the one looked for ('$', '&', '%' + 0x80) are passed.
  const char passed[] = "$&\xa5$&\xa5$&\xa5%x";
  EXPECT_EQ(passed + 9, base::FindByteOrEnd(passed, '%'));
}

}  // namespace
