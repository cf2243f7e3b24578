// The crash report buffer: growth points, the kept first block, bounded
// formatting and failed growth.
#include <windows.h>

#include <string>
#include <vector>

#include "crashreport/ReportBuffer.h"
#include "gtest/gtest.h"

namespace {

// Hands out global memory like the real allocator and records what it did;
// |fail| makes it refuse.
struct RecordingAllocator {
  static std::vector<size_t> allocated;
  static std::vector<const char*> released;
  static bool fail;
  static char* Allocate(size_t bytes) {
    if (fail) return nullptr;
    allocated.push_back(bytes);
    return GlobalMemoryBlockAllocator().allocate(bytes);
  }
  static void Release(char* block) {
    released.push_back(block);
    GlobalMemoryBlockAllocator().release(block);
  }
};
std::vector<size_t> RecordingAllocator::allocated;
std::vector<const char*> RecordingAllocator::released;
bool RecordingAllocator::fail = false;
const ReportBlockAllocator kRecording = {&RecordingAllocator::Allocate, &RecordingAllocator::Release};

class ReportBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingAllocator::allocated.clear();
    RecordingAllocator::released.clear();
    RecordingAllocator::fail = false;
    buffer_.set_block_allocator(&kRecording);
    ASSERT_TRUE(buffer_.AllocateFirstBlock());
  }
  void TearDown() override { buffer_.Release(); }
  void Fill(size_t bytes) { ASSERT_TRUE(buffer_.AppendFormat("%s", std::string(bytes, 'a').c_str())); }

  CReportBuffer buffer_;
};

TEST_F(ReportBufferTest, StartsEmptyWith64000Bytes) {
  EXPECT_EQ(64000, buffer_.capacity());
  EXPECT_STREQ("", buffer_.text());
  EXPECT_EQ(nullptr, buffer_.first_block());
}

TEST_F(ReportBufferTest, AnAppendStartingBeyondHalfTheCapacityDoublesFirst) {
  Fill(32000);
  const char* first = buffer_.text();
  ASSERT_TRUE(buffer_.AppendFormat("%c", 'x'));  // begins with exactly 32000
  EXPECT_EQ(64000, buffer_.capacity());
  EXPECT_EQ(first, buffer_.text());
  ASSERT_TRUE(buffer_.AppendFormat("%d", 7));  // begins with 32001
  EXPECT_EQ(128000, buffer_.capacity());
  EXPECT_EQ(first, buffer_.first_block());
  EXPECT_EQ(std::vector<size_t>{128000}, RecordingAllocator::allocated);
  EXPECT_TRUE(RecordingAllocator::released.empty());
  EXPECT_EQ(32002u, buffer_.length());
  EXPECT_EQ(std::string(32000, 'a') + "x7", buffer_.text());
}

TEST_F(ReportBufferTest, SecondGrowthReleasesTheMiddleBlockAndKeepsTheFirst) {
  const char* first = buffer_.text();
  Fill(32001);
  Fill(31999);  // grows to 128000, then 64000 bytes of text
  const char* middle = buffer_.text();
  Fill(1);      // 64000 is not above half: no growth
  Fill(1);      // begins with 64001
  EXPECT_EQ(256000, buffer_.capacity());
  EXPECT_EQ(first, buffer_.first_block());
  EXPECT_EQ((std::vector<size_t>{128000, 256000}), RecordingAllocator::allocated);
  EXPECT_EQ(std::vector<const char*>{middle}, RecordingAllocator::released);
  EXPECT_EQ(std::string(64002, 'a'), buffer_.text());

  // Release: the current block back to global memory (the first block goes
  // back to the heap).
  const char* current = buffer_.text();
  buffer_.Release();
  EXPECT_EQ((std::vector<const char*>{middle, current}), RecordingAllocator::released);
  EXPECT_FALSE(buffer_.AppendFormat("x"));
}

TEST_F(ReportBufferTest, EmptyingStartsTheTextAgain) {
  Fill(40000);
  buffer_.Empty();
  ASSERT_TRUE(buffer_.AppendFormat("%s", "abc"));
  EXPECT_STREQ("abc", buffer_.text());
  EXPECT_EQ(3u, buffer_.length());
}

TEST_F(ReportBufferTest, TextsLongerThanTheFreeHalfGrowUntilTheyFit) {
  Fill(10);
  const std::string big(100000, 'b');
  ASSERT_TRUE(buffer_.AppendFormat("%s|", big.c_str()));
  EXPECT_EQ(128000, buffer_.capacity());
  const std::string huge(300000, 'h');
  ASSERT_TRUE(buffer_.AppendFormat("%s", huge.c_str()));
  EXPECT_EQ(512000, buffer_.capacity());
  EXPECT_EQ(std::string(10, 'a') + big + "|" + huge, buffer_.text());
  // A percent sign in the values reaches the text unchanged.
  buffer_.Empty();
  ASSERT_TRUE(buffer_.AppendFormat("%s", "100%d"));
  EXPECT_STREQ("100%d", buffer_.text());
}

TEST_F(ReportBufferTest, FailedGrowthFailsOnlyTheAppendsThatDoNotFit) {
  Fill(32001);
  RecordingAllocator::fail = true;
  // The doubling before the append fails, but the text still fits.
  ASSERT_TRUE(buffer_.AppendFormat("%s", "fits"));
  EXPECT_EQ(64000, buffer_.capacity());
  // One that does not fit fails and leaves the text as it was.
  EXPECT_FALSE(buffer_.AppendFormat("%s", std::string(40000, 'z').c_str()));
  EXPECT_EQ(32005u, buffer_.length());
  EXPECT_EQ(std::string(32001, 'a') + "fits", buffer_.text());
  // The report goes on once memory is there again.
  RecordingAllocator::fail = false;
  ASSERT_TRUE(buffer_.AppendFormat("%s", std::string(40000, 'z').c_str()));
  EXPECT_EQ(72005u, buffer_.length());
}

TEST(ReportBuffer, WithoutMemoryNothingIsWritten) {
  CReportBuffer buffer;
  EXPECT_FALSE(buffer.AppendFormat("abc"));
  EXPECT_STREQ("", buffer.text());
  buffer.Empty();
  buffer.Release();
  ASSERT_TRUE(buffer.AllocateFirstBlock());
  buffer.Release();
  buffer.Release();
  EXPECT_FALSE(buffer.AppendFormat("abc"));
}

}  // namespace
