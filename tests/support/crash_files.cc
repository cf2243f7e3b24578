#include "support/crash_files.h"

// <dbghelp.h> needs <windows.h> first.
#include <dbghelp.h>
#include <zlib.h>

#include "gtest/gtest.h"
#include "support/test_util.h"

namespace testing_support {

std::string GunzipSingleMember(const std::string& member) {
  EXPECT_GT(member.size(), 10u);
  z_stream stream = {};
  EXPECT_EQ(Z_OK, inflateInit2(&stream, 16 + MAX_WBITS));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string text;
  int result = Z_OK;
  while (result == Z_OK) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(chunk, sizeof(chunk) - stream.avail_out);
  }
  EXPECT_EQ(Z_STREAM_END, result);
  EXPECT_EQ(0u, stream.avail_in) << "more than one member";
  inflateEnd(&stream);
  return text;
}

DumpException ReadDumpException(const std::string& path) {
  DumpException out = {false, 0, 0};
  const std::string dump = ReadFileBytes(path);
  if (dump.size() < 4 || dump.compare(0, 4, "MDMP") != 0) return out;
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  if (!::MiniDumpReadDumpStream(const_cast<char*>(dump.data()), ExceptionStream, &directory,
                                &stream, &size) ||
      size < sizeof(MINIDUMP_EXCEPTION_STREAM)) {
    return out;
  }
  const MINIDUMP_EXCEPTION_STREAM* exception = static_cast<MINIDUMP_EXCEPTION_STREAM*>(stream);
  out.found = true;
  out.thread = exception->ThreadId;
  out.code = exception->ExceptionRecord.ExceptionCode;
  return out;
}

}  // namespace testing_support
