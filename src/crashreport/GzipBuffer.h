#ifndef CRASHREPORT_GZIPBUFFER_H_
#define CRASHREPORT_GZIPBUFFER_H_

#include <cstddef>

#include <zlib.h>

// Where the output of CGzipBuffer grows into: the heap, or a failing
// stand-in in tests.
struct GzipOutputAllocator {
  unsigned char* (*allocate)(size_t bytes);
  void (*release)(unsigned char* block);
};
const GzipOutputAllocator& HeapOutputAllocator();

// Compresses one text in memory into one complete gzip member in memory:
// a fixed 10-byte header, zlib raw deflate, then CRC-32 and length. Lives on
// the crash filter's stack; one Compress per object.
class CGzipBuffer {
 public:
  static const int kChunkSize = 4096;
  static const int kHeaderSize = 10;

  CGzipBuffer();
  explicit CGzipBuffer(const GzipOutputAllocator* allocator);
  ~CGzipBuffer();
  CGzipBuffer(const CGzipBuffer&) = delete;
  CGzipBuffer& operator=(const CGzipBuffer&) = delete;

  // Compresses |length| bytes of |text| (a negative length: up to its NUL).
  // A null text leaves the output empty. When the compressor cannot be set
  // up the output stays empty; when it fails later, or the output cannot
  // grow, the member ends without its trailer.
  void Compress(const char* text, int length);

  // Appends |count| bytes to the output, growing it to the next multiple of
  // 10 above the new size. Returns count; 0 when nothing was appended
  // (null bytes, or the output could not grow: what was written stays).
  int Append(const unsigned char* bytes, int count);
  // Drives deflate to the end of the stream: 0, or the zlib error.
  int Finish();
  // Releases the compressor and the chunk: deflateEnd's result, or the
  // last deflate result when that was an error.
  int End();
  // Four bytes, least significant first.
  void PutLong(unsigned long value);

  const unsigned char* data() const { return data_; }
  int size() const { return size_; }
  int capacity() const { return capacity_; }
  bool output_is_inline() const { return data_ == inline_; }

 private:
  unsigned char* data_;
  int size_;
  unsigned char inline_[kHeaderSize];
  int capacity_;
  z_stream stream_;
  bool stream_ready_;
  int last_result_;
  unsigned char* chunk_;
  unsigned long crc_;
  // Set when the output could not grow: the deflate data is incomplete, so
  // the member must not get a trailer that claims otherwise.
  bool output_lost_;
  const GzipOutputAllocator* allocator_;
};

#endif  // CRASHREPORT_GZIPBUFFER_H_
