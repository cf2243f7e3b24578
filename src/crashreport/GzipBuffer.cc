/*
 * Builds one gzip member in memory. Compress places the 10-byte header in the inline buffer, then
 * runs raw deflate over the text into a 4096-byte chunk. Each full chunk is appended to the
 * output, which moves to allocator memory on its first growth beyond 10 bytes. Finish drains the
 * compressor, PutLong writes the CRC-32 and the input length, and End releases the compressor and
 * the chunk. Once output_lost_ is set, every later Append writes nothing and Finish reports
 * Z_MEM_ERROR, so no trailer is written.
 */
#include "crashreport/GzipBuffer.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

unsigned char* AllocateHeap(size_t bytes) { return static_cast<unsigned char*>(::malloc(bytes)); }
void ReleaseHeap(unsigned char* block) { ::free(block); }

const GzipOutputAllocator kHeap = {&AllocateHeap, &ReleaseHeap};

// Deflate, no flags, no time, no extra flags, written on NTFS.
const unsigned char kHeader[CGzipBuffer::kHeaderSize] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0x0B};

}  // namespace

const GzipOutputAllocator& HeapOutputAllocator() { return kHeap; }

CGzipBuffer::CGzipBuffer() : CGzipBuffer(&kHeap) {}

CGzipBuffer::CGzipBuffer(const GzipOutputAllocator* allocator)
    : data_(nullptr),
      size_(0),
      capacity_(0),
      stream_ready_(false),
      last_result_(Z_OK),
      chunk_(nullptr),
      crc_(0),
      output_lost_(false),
      allocator_(allocator) {
  ::memset(&stream_, 0, sizeof(stream_));
}

// Compress always ends with End, so chunk_ is held here only when Compress did not finish. Only
// output that lives outside inline_ goes back to the allocator.
CGzipBuffer::~CGzipBuffer() {
  if (chunk_) End();
  if (data_ && data_ != inline_) allocator_->release(data_);
}

void CGzipBuffer::Compress(const char* text, int length) {
  if (!text) {
    data_ = nullptr;
    size_ = 0;
    return;
  }
  if (length < 0) length = static_cast<int>(::strlen(text));

  // The header exactly fills the inline buffer, so a text whose output grows is the first to need
  // an allocation.
  capacity_ = kHeaderSize;
  data_ = inline_;
  ::memset(&stream_, 0, sizeof(stream_));
  last_result_ = Z_OK;
  crc_ = ::crc32(0L, Z_NULL, 0);

  // Negative window bits select raw deflate with no zlib header or trailer, because the gzip
  // framing is written here.
  stream_ready_ = ::deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY) == Z_OK;
  chunk_ = static_cast<unsigned char*>(::malloc(kChunkSize));
  if (!stream_ready_ || !chunk_) {
    // A failed setup leaves the output empty and inline: size_ is still 0, and End releases
    // whichever of the compressor and the chunk exists.
    End();
    return;
  }
  stream_.next_out = chunk_;
  stream_.avail_out = kChunkSize;
  Append(kHeader, kHeaderSize);

  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  stream_.avail_in = static_cast<uInt>(length);
  // A zero-length text skips deflate here; Finish still writes the end of the stream. The loop
  // stops at the first short append, at the first deflate result other than Z_OK, or when all
  // input has been consumed.
  if (length != 0) {
    do {
      if (stream_.avail_out == 0) {
        if (Append(chunk_, kChunkSize) != kChunkSize) break;
        stream_.next_out = chunk_;
        stream_.avail_out = kChunkSize;
      }
      last_result_ = ::deflate(&stream_, Z_NO_FLUSH);
    } while (last_result_ == Z_OK && stream_.avail_in != 0);
  }
  // The CRC covers all |length| bytes, even when compression stopped early; the trailer is then
  // skipped anyway.
  crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(length));

  if (Finish() == 0) {
    PutLong(crc_);
    // total_in is the number of bytes deflate consumed, which is |length| when Finish succeeded.
    PutLong(stream_.total_in);
  }
  End();
}

int CGzipBuffer::Append(const unsigned char* bytes, int count) {
  if (!bytes || count < 0 || output_lost_) return 0;
  // Keeps size_ + count at least 10 below INT_MAX, so rounding the capacity up cannot overflow.
  if (count > INT_MAX - size_ - 10) {
    output_lost_ = true;
    return 0;
  }
  const int needed = size_ + count;
  if (needed > capacity_) {
    // Rounds up to the next multiple of 10 above the size: 10 header bytes plus a 4096-byte chunk
    // need 4106 bytes and get a capacity of 4110.
    const int new_capacity = (needed / 10 + 1) * 10;
    unsigned char* block = allocator_->allocate(static_cast<size_t>(new_capacity));
    if (!block) {
      output_lost_ = true;
      return 0;
    }
    // Copies what was written so far, the inline header included, into the new block.
    if (size_ > 0) ::memcpy(block, data_, static_cast<size_t>(size_));
    if (data_ && data_ != inline_) allocator_->release(data_);
    data_ = block;
    capacity_ = new_capacity;
  }
  ::memcpy(data_ + size_, bytes, static_cast<size_t>(count));
  size_ += count;
  return count;
}

int CGzipBuffer::Finish() {
  stream_.avail_in = 0;
  bool done = false;
  for (;;) {
    // Bytes that deflate left in the chunk are appended before each call, so every deflate call
    // gets the whole chunk to write into.
    const unsigned pending = kChunkSize - stream_.avail_out;
    if (pending != 0) {
      Append(chunk_, static_cast<int>(pending));
      stream_.next_out = chunk_;
      stream_.avail_out = kChunkSize;
    }
    if (done) break;
    last_result_ = ::deflate(&stream_, Z_FINISH);
    // A buffer error while nothing was pending only means deflate could make no progress; it is
    // treated as success, not as a failure.
    if (pending == 0 && last_result_ == Z_BUF_ERROR) last_result_ = Z_OK;
    // The stream is done once deflate leaves room in the chunk or reports the end of the stream.
    // The loop then runs once more, only to append that last partial chunk.
    done = stream_.avail_out != 0 || last_result_ == Z_STREAM_END;
    if (last_result_ != Z_OK && last_result_ != Z_STREAM_END) break;
  }
  if (output_lost_) return Z_MEM_ERROR;
  return last_result_ == Z_STREAM_END ? 0 : last_result_;
}

int CGzipBuffer::End() {
  int result = 0;
  if (stream_ready_) {
    result = ::deflateEnd(&stream_);
    stream_ready_ = false;
  }
  // An error from deflate takes the place of deflateEnd's result.
  if (last_result_ < 0) result = last_result_;
  ::free(chunk_);
  chunk_ = nullptr;
  return result;
}

void CGzipBuffer::PutLong(unsigned long value) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    Append(&byte, 1);
    value >>= 8;
  }
}
