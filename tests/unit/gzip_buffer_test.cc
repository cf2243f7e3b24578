// The gzip writer: exact bytes of small members, its growth rule, failed
// growth, and round trips through zlib's inflate.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "crashreport/GzipBuffer.h"
#include "gtest/gtest.h"

namespace {

// Copies out only the written bytes, not the spare capacity, so a member can be compared with a
// vector or fed to Gunzip.
std::vector<uint8_t> Bytes(const CGzipBuffer& gzip) {
  return std::vector<uint8_t>(gzip.data(), gzip.data() + gzip.size());
}

// Heap memory, recording the sizes asked for; refuses after |limit| blocks.
struct RecordingHeap {
  // Each granted request size, in call order; a refused request is not recorded.
  static std::vector<size_t> sizes;
  // Blocks granted before Allocate starts returning null; with 0, every request fails.
  static size_t limit;
  // The limit is checked before recording, so once it is reached each later call returns nullptr
  // and leaves sizes unchanged.
  static unsigned char* Allocate(size_t bytes) {
    if (sizes.size() >= limit) return nullptr;
    sizes.push_back(bytes);
    return HeapOutputAllocator().allocate(bytes);
  }
  // Frees through the same heap allocator that Allocate drew from.
  static void Release(unsigned char* block) { HeapOutputAllocator().release(block); }
  static void Reset(size_t new_limit) {
    sizes.clear();
    limit = new_limit;
  }
};
std::vector<size_t> RecordingHeap::sizes;
size_t RecordingHeap::limit = 0;
// Passed to a CGzipBuffer constructor so that its growth goes through RecordingHeap instead of the
// default heap.
const GzipOutputAllocator kRecordingHeap = {&RecordingHeap::Allocate, &RecordingHeap::Release};

// Text that deflate cannot shrink much.
std::string NoiseText(size_t size, uint32_t seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step; taking bits from 16 upward gives varied bytes, and the same seed
    // always gives the same text.
    seed = seed * 1103515245u + 12345u;
    text[i] = static_cast<char>(seed >> 16);
  }
  return text;
}

// Report-like text: repeated lines with changing numbers.
std::string ReportText(size_t size) {
  std::string text;
  // Each pass appends one three-line block; resize then cuts the last block so the text is exactly
  // size bytes, even when that falls mid-line.
  for (unsigned i = 0; text.size() < size; ++i) {
    text += "Module " + std::to_string(i) + "\r\nC:\\windows\\system32\\kernel32.dll\r\n"
            "Image Base: 0x" + std::to_string(i * 7919u) + "  Image Size: 0x000a0000\r\n";
  }
  text.resize(size);
  return text;
}

// Inflates one gzip member (header and trailer checked by zlib).
bool Gunzip(const std::vector<uint8_t>& member, std::string* text) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer, so a wrong CRC or length
  // fails the inflate.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  text->clear();
  int result = Z_OK;
  char out[65536];
  // Each pass drains up to 64 KiB of output; any result other than Z_OK ends the loop, including
  // Z_BUF_ERROR on input that stops before the stream end.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof(out);
    result = inflate(&stream, Z_NO_FLUSH);
    text->append(out, sizeof(out) - stream.avail_out);
  }
  inflateEnd(&stream);
  // Bytes left after the member's end also count as failure.
  return result == Z_STREAM_END && stream.avail_in == 0;
}

TEST(GzipBuffer, AbcIsTwentyThreeBytes) {
  CGzipBuffer gzip;
  // A count of -1 reads up to the terminating zero, here 3 bytes.
  gzip.Compress("abc", -1);
  const std::vector<uint8_t> expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x0B, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0xC2,
                                         0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(expected, Bytes(gzip));
  // The 23 written bytes round up to a capacity of 30, the next multiple of 10.
  EXPECT_EQ(30, gzip.capacity());
}

TEST(GzipBuffer, EmptyTextIsTwentyBytes) {
  const std::vector<uint8_t> expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x0B, 0x03, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  CGzipBuffer counted;
  // A count of 0 wins over the text: nothing is read, so the member matches the one for an empty
  // string.
  counted.Compress("ignored", 0);
  EXPECT_EQ(expected, Bytes(counted));
  CGzipBuffer terminated;
  terminated.Compress("", -1);
  EXPECT_EQ(expected, Bytes(terminated));
}

TEST(GzipBuffer, NullTextGivesNoOutput) {
  CGzipBuffer gzip;
  // Null text gives no header at all, and the buffer keeps no storage.
  gzip.Compress(nullptr, 5);
  EXPECT_EQ(nullptr, gzip.data());
  EXPECT_EQ(0, gzip.size());
}

TEST(GzipBuffer, HeaderStaysInlineAndGrowsByTensAfterIt) {
  {
    RecordingHeap::Reset(100);
    CGzipBuffer gzip(&kRecordingHeap);
    gzip.Compress("abc", 3);
    // The header filled the inline 10 bytes; 15 bytes asked for 20, 21 for 30.
    EXPECT_EQ((std::vector<size_t>{20, 30}), RecordingHeap::sizes);
  }
  {
    RecordingHeap::Reset(100);
    CGzipBuffer gzip(&kRecordingHeap);
    const std::string noise = NoiseText(6000, 1);
    gzip.Compress(noise.data(), static_cast<int>(noise.size()));
    ASSERT_FALSE(RecordingHeap::sizes.empty());
    EXPECT_EQ(4110u, RecordingHeap::sizes[0]);  // header + the first full chunk
    // Every block size follows the multiple-of-10 growth rule, here 4110 for the first block.
    EXPECT_EQ(0, gzip.capacity() % 10);
    std::string back;
    ASSERT_TRUE(Gunzip(Bytes(gzip), &back));
    EXPECT_EQ(noise, back);
  }
  {
    // Append by itself: the next multiple of 10 above the new size.
    CGzipBuffer gzip;
    const unsigned char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Null bytes append nothing and return 0.
    EXPECT_EQ(0, gzip.Append(nullptr, 3));
    EXPECT_EQ(0, gzip.size());
    // Size 10 needs a capacity strictly above it, so 20; a size of 20 still fits in 20, and 21
    // moves it to 30.
    EXPECT_EQ(10, gzip.Append(bytes, 10));
    EXPECT_EQ(20, gzip.capacity());
    EXPECT_EQ(10, gzip.Append(bytes, 10));
    EXPECT_EQ(20, gzip.capacity());
    EXPECT_EQ(1, gzip.Append(bytes, 1));
    EXPECT_EQ(30, gzip.capacity());
    EXPECT_EQ(21, gzip.size());
    // The last byte of the second append lands at index 19, so the appends are laid down in order.
    EXPECT_EQ(10, gzip.data()[19]);
  }
}

TEST(GzipBuffer, RoundTripsThroughInflate) {
  // Sizes on both sides of 4096 and up to 6 MiB, with noise that barely shrinks and report text
  // that shrinks well.
  const struct {
    size_t size;
    bool noise;
  } cases[] = {{1, false}, {4095, true}, {4096, true}, {4097, true}, {100000, false},
               {100000, true}, {1 << 20, true}, {6 << 20, false}};
  for (const auto& c : cases) {
    const std::string text = c.noise ? NoiseText(c.size, 7) : ReportText(c.size);
    CGzipBuffer gzip;
    gzip.Compress(text.data(), static_cast<int>(text.size()));
    std::string back;
    ASSERT_TRUE(Gunzip(Bytes(gzip), &back)) << c.size;
    EXPECT_TRUE(back == text) << c.size;
    // The trailer: CRC-32 and length, least significant byte first.
    const uint8_t* end = gzip.data() + gzip.size();
    // The cast keeps the top byte's shift by 24 in uint32_t instead of int, where it could reach
    // the sign bit.
    const uint32_t crc = end[-8] | end[-7] << 8 | end[-6] << 16 | static_cast<uint32_t>(end[-5]) << 24;
    const uint32_t length = end[-4] | end[-3] << 8 | end[-2] << 16 | static_cast<uint32_t>(end[-1]) << 24;
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())), crc);
    EXPECT_EQ(text.size(), length);
  }
}

TEST(GzipBuffer, FailedGrowthKeepsWhatWasWrittenAndWritesNoTrailer) {
  const std::string noise = NoiseText(20000, 3);
  CGzipBuffer whole;
  whole.Compress(noise.data(), static_cast<int>(noise.size()));
  const std::vector<uint8_t> full = Bytes(whole);

  // Limits 0, 1 and 2 make growth fail at the first, second or third heap request.
  for (size_t limit : {0u, 1u, 2u}) {
    RecordingHeap::Reset(limit);
    CGzipBuffer gzip(&kRecordingHeap);
    gzip.Compress(noise.data(), static_cast<int>(noise.size()));
    const std::vector<uint8_t> kept = Bytes(gzip);
    // The 10 inline header bytes survive even when no heap block is granted.
    ASSERT_GE(kept.size(), 10u) << limit;
    // Shorter than the whole member without its 8-byte trailer, so part of the deflate data is
    // missing as well as the trailer.
    ASSERT_LT(kept.size(), full.size() - 8) << limit;
    // What was written is the start of the whole member, untouched.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), full.begin())) << limit;
    std::string back;
    // The cut stream never reaches its end, so Gunzip reports failure.
    EXPECT_FALSE(Gunzip(kept, &back));
  }
}

}  // namespace
