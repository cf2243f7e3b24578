/*
 * Reads the crash files that tests check: a gzip text that must be exactly one member, and a
 * minidump's exception, thread and module streams. Each minidump reader loads the whole file with
 * ReadFileBytes and looks streams up with MiniDumpReadDumpStream over that in-memory copy.
 * ReadDumpStreams first calls ReadDumpException and leaves every other field empty unless an
 * exception stream was found. It then checks each stream, context and module name against the file
 * size through the two local helpers before reading it, so parts that lie outside the file stay
 * empty.
 */
#include "support/crash_files.h"

// <dbghelp.h> needs <windows.h> first.
#include <dbghelp.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "gtest/gtest.h"
#include "support/test_util.h"

namespace testing_support {

std::string GunzipSingleMember(const std::string& member) {
  // A gzip member starts with a 10-byte header, so 10 bytes or fewer cannot hold one; this only
  // records a test failure, and decoding still goes on.
  EXPECT_GT(member.size(), 10u);
  z_stream stream = {};
  // A window-bits value of 16 + MAX_WBITS makes zlib expect a gzip header and trailer instead of a
  // zlib one.
  EXPECT_EQ(Z_OK, inflateInit2(&stream, 16 + MAX_WBITS));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string text;
  int result = Z_OK;
  // inflate returns Z_OK while it made progress and more may follow, and the loop ends on
  // Z_STREAM_END or any error code; a 40000-byte text, for example, fills two 16384-byte chunks
  // and ends in a third holding 7232 bytes.
  while (result == Z_OK) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    // Only the filled part of the chunk is appended: its size minus what inflate left in
    // avail_out.
    text.append(chunk, sizeof(chunk) - stream.avail_out);
  }
  EXPECT_EQ(Z_STREAM_END, result);
  // inflate stops at the end of the first member, so unread input means a second member or other
  // bytes followed it.
  EXPECT_EQ(0u, stream.avail_in) << "more than one member";
  inflateEnd(&stream);
  return text;
}

DumpException ReadDumpException(const std::string& path) {
  // found stays false, and thread and code stay zero, unless the exception stream is read.
  DumpException out = {false, 0, 0};
  const std::string dump = ReadFileBytes(path);
  // Files without the minidump signature are turned away before MiniDumpReadDumpStream parses
  // their header.
  if (dump.size() < 4 || dump.compare(0, 4, "MDMP") != 0) return out;
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  if (!::MiniDumpReadDumpStream(const_cast<char*>(dump.data()), ExceptionStream, &directory,
                                &stream, &size) ||
      size < sizeof(MINIDUMP_EXCEPTION_STREAM)) {
    return out;
  }
  // The pointer points into |dump|, which lives only until this function returns, so the fields
  // are copied out here.
  const MINIDUMP_EXCEPTION_STREAM* exception = static_cast<MINIDUMP_EXCEPTION_STREAM*>(stream);
  out.found = true;
  out.thread = exception->ThreadId;
  out.code = exception->ExceptionRecord.ExceptionCode;
  return out;
}

namespace {

// The stream of |type| when it lies within |dump| and holds |least| bytes.
const char* Stream(const std::string& dump, ULONG type, size_t least, ULONG* size) {
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  // Besides the lookup, the stream's offset must lie within the file and its size must fit after
  // that offset; the subtraction runs only once Rva is at most the file size. With a 1000-byte
  // file and Rva 900, a 101-byte stream is refused.
  if (!::MiniDumpReadDumpStream(const_cast<char*>(dump.data()), type, &directory, &stream, size) ||
      directory->Location.Rva > dump.size() || *size > dump.size() - directory->Location.Rva ||
      *size < least) {
    return nullptr;
  }
  return static_cast<const char*>(stream);
}

// The context at |where|; null when it is not a whole one within |dump|.
const CONTEXT* ContextAt(const std::string& dump, const MINIDUMP_LOCATION_DESCRIPTOR& where) {
  // Applies the same bounds rule to a thread context: DataSize must cover a whole CONTEXT of this
  // build's architecture, and that many bytes must follow Rva within the file.
  if (where.DataSize < sizeof(CONTEXT) || where.Rva > dump.size() ||
      dump.size() - where.Rva < sizeof(CONTEXT)) {
    return nullptr;
  }
  return reinterpret_cast<const CONTEXT*>(dump.data() + where.Rva);
}

}  // namespace

bool DumpStreams::HasThread(DWORD id) const {
  return std::find(threads.begin(), threads.end(), id) != threads.end();
}

bool DumpStreams::HasModule(const std::string& path) const {
  for (const std::string& module : modules) {
    if (_stricmp(module.c_str(), path.c_str()) == 0) return true;
  }
  return false;
}

DumpStreams ReadDumpStreams(const std::string& path) {
  // If ReadDumpException found no exception stream, the thread and module lists stay empty even
  // when the dump holds them.
  DumpStreams out = {ReadDumpException(path), 0, 0, {}, 0, {}};
  const std::string dump = ReadFileBytes(path);
  if (!out.exception.found) return out;
  ULONG size = 0;
  if (const char* stream = Stream(dump, ExceptionStream, sizeof(MINIDUMP_EXCEPTION_STREAM), &size)) {
    const auto* exception = reinterpret_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream);
    out.exception_address = exception->ExceptionRecord.ExceptionAddress;
    // context_pc stays 0 when the exception's context reference does not hold a whole CONTEXT
    // within the file.
    if (const CONTEXT* context = ContextAt(dump, exception->ThreadContext)) {
#if defined(_WIN64)
      out.context_pc = context->Rip;
#else
      out.context_pc = context->Eip;
#endif
    }
  }
  if (const char* stream = Stream(dump, ThreadListStream, sizeof(ULONG32), &size)) {
    const auto* list = reinterpret_cast<const MINIDUMP_THREAD_LIST*>(stream);
    // The count is capped by how many whole MINIDUMP_THREAD entries fit after the count field, so
    // a list that claims 50 threads but has room for 3 gives 3 ids.
    const ULONG32 count =
        std::min<ULONG32>(list->NumberOfThreads, (size - sizeof(ULONG32)) / sizeof(MINIDUMP_THREAD));
    for (ULONG32 i = 0; i < count; ++i) {
      const MINIDUMP_THREAD& thread = list->Threads[i];
      out.threads.push_back(thread.ThreadId);
      // Every id is recorded, but only threads whose context passes ContextAt are counted here.
      if (ContextAt(dump, thread.ThreadContext)) ++out.threads_with_context;
    }
  }
  if (const char* stream = Stream(dump, ModuleListStream, sizeof(ULONG32), &size)) {
    const auto* list = reinterpret_cast<const MINIDUMP_MODULE_LIST*>(stream);
    const ULONG32 count =
        std::min<ULONG32>(list->NumberOfModules, (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MODULE));
    for (ULONG32 i = 0; i < count; ++i) {
      const RVA name_at = list->Modules[i].ModuleNameRva;
      // A module name is a 32-bit byte length followed by UTF-16 text; a name whose length field
      // or text runs past the file is skipped.
      if (name_at > dump.size() || dump.size() - name_at < sizeof(ULONG32)) continue;
      ULONG32 bytes = 0;
      memcpy(&bytes, dump.data() + name_at, sizeof(bytes));
      if (bytes > dump.size() - name_at - sizeof(ULONG32)) continue;
      // The length is in bytes, so 12 bytes make a 6-character name, and an odd last byte is
      // dropped.
      std::wstring name(bytes / sizeof(wchar_t), L'\0');
      memcpy(&name[0], dump.data() + name_at + sizeof(ULONG32), name.size() * sizeof(wchar_t));
      char ansi[1024] = {};
      ::WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof(ansi) - 1, nullptr, nullptr);
      out.modules.push_back(ansi);
    }
  }
  return out;
}

}  // namespace testing_support
