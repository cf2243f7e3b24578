/*
 * Maps exception codes to English phrases and to symbolic names, turns version-query numbers into
 * Windows names, and formats pieces of the crash report's text. Both code tables are plain arrays
 * searched from the start, so each lookup returns the first matching entry, and a code may be
 * listed in one table but not the other. FormatAccessViolationLine first builds the line's fixed
 * head in a local buffer, then copies the head, the url and the closing tail into the caller's
 * buffer, so that the tail still fits when the whole line does not.
 */
#include "crashreport/CrashText.h"

#include <stdio.h>
#include <string.h>

namespace {

struct DescribedCode {
  DWORD code;
  const char* description;
};

// Codes listed here get a phrase; any other code falls back to the generic phrase in
// DescribeExceptionCode.
const DescribedCode kDescriptions[] = {
    {0x40010005, "a Control-C"},
    {0x40010008, "a Control-Break"},
    {0x80000002, "a Datatype Misalignment"},
    {0x80000003, "a Breakpoint"},
    {0xC0000005, "an Access Violation"},
    {0xC0000006, "an In Page Error"},
    {0xC0000017, "a No Memory"},
    {0xC000001D, "an Illegal Instruction"},
    {0xC0000025, "a Noncontinuable Exception"},
    {0xC0000026, "an Invalid Disposition"},
    {0xC000008C, "a Array Bounds Exceeded"},
    {0xC000008D, "a Float Denormal Operand"},
    {0xC000008E, "a Float Divide by Zero"},
    {0xC000008F, "a Float Inexact Result"},
    {0xC0000090, "a Float Invalid Operation"},
    {0xC0000091, "a Float Overflow"},
    {0xC0000092, "a Float Stack Check"},
    {0xC0000093, "a Float Underflow"},
    {0xC0000094, "an Integer Divide by Zero"},
    {0xC0000095, "an Integer Overflow"},
    {0xC0000096, "a Privileged Instruction"},
    {0xC00000FD, "a Stack Overflow"},
    {0xC0000142, "a DLL Initialization Failed"},
    {0xE06D7363, "a Microsoft C++ Exception"},
};

struct NamedCode {
  DWORD code;
  const wchar_t* name;
};

const NamedCode kNames[] = {
    {0x80000001, L"GUARD_PAGE"},
    {0x80000002, L"DATATYPE_MISALIGNMENT"},
    {0x80000003, L"BREAKPOINT"},
    {0x80000004, L"SINGLE_STEP"},
    {0xC0000005, L"ACCESS_VIOLATION"},
    {0xC0000006, L"IN_PAGE_ERROR"},
    {0xC0000008, L"INVALID_HANDLE"},
    {0xC000001D, L"ILLEGAL_INSTRUCTION"},
    {0xC0000025, L"NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, L"INVALID_DISPOSITION"},
    {0xC000008C, L"ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, L"FLT_DENORMAL_OPERAND"},
    {0xC000008E, L"FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, L"FLT_INEXACT_RESULT"},
    {0xC0000090, L"FLT_INVALID_OPERATION"},
    {0xC0000091, L"FLT_OVERFLOW"},
    {0xC0000092, L"FLT_STACK_CHECK"},
    {0xC0000093, L"FLT_UNDERFLOW"},
    {0xC0000094, L"INT_DIVIDE_BY_ZERO"},
    {0xC0000095, L"INT_OVERFLOW"},
    {0xC0000096, L"PRIV_INSTRUCTION"},
    {0xC00000FD, L"STACK_OVERFLOW"},
};

}  // namespace

const char* DescribeExceptionCode(DWORD code) {
  for (const DescribedCode& entry : kDescriptions)
    if (entry.code == code) return entry.description;
  return "an Unknown exception type";
}

// Null here lets the caller look elsewhere for a name.
const wchar_t* ExceptionCodeTableName(DWORD code) {
  for (const NamedCode& entry : kNames)
    if (entry.code == code) return entry.name;
  return nullptr;
}

const char* WindowsVersionName(DWORD platform, DWORD major, DWORD minor,
                               DWORD build) {
  // Only the low 16 bits are compared, so higher bits set in the build value never change the
  // result.
  const DWORD build_number = build & 0xFFFF;
  const char* unknown = "unknown Windows version";
  switch (platform) {
    case 1:  // VER_PLATFORM_WIN32_WINDOWS
      if (major != 4) return unknown;
      // Below minor 10 the build decides: under 950 gives unknown, 950 exactly the first release,
      // up to 1080 SP1, and above that OSR2. For example, build 1111 gives "Windows 95 OSR2".
      if (minor < 10) {
        if (build_number == 950) return "Windows 95";
        if (build_number > 950 && build_number <= 1080) return "Windows 95 SP1";
        if (build_number > 1080) return "Windows 95 OSR2";
        return unknown;
      }
      if (minor == 10) {
        if (build_number == 1998) return "Windows 98";
        if (build_number > 1998 && build_number < 2183) return "Windows 98 SP1";
        if (build_number >= 2183) return "Windows 98 SE";
        return unknown;
      }
      if (minor == 90) return "Windows ME";
      return unknown;
    // Only the five listed major/minor pairs are named; any other NT version falls to unknown.
    case 2:  // VER_PLATFORM_WIN32_NT
      if (major == 3 && minor == 51) return "Windows NT 3.51";
      if (major == 4 && minor == 0) return "Windows NT 4";
      if (major == 5 && minor == 0) return "Windows 2000";
      if (major == 5 && minor == 1) return "Windows XP";
      if (major == 5 && minor == 2) return "Windows 2003 Server";
      return unknown;
    case 3:  // VER_PLATFORM_WIN32_CE
      return "Windows CE";
    default:
      return unknown;
  }
}

unsigned long long BytesToMegabytes(unsigned long long bytes) {
  const unsigned long long mb = 1048576;
  // Rounds up: 1048577 bytes gives 2, exactly 1048576 gives 1, and 0 gives 0.
  return bytes / mb + (bytes % mb ? 1 : 0);
}

std::string CrashedProgramName(const char* exe_path) {
  if (!exe_path) return "Unknown";
  std::string name(exe_path);
  const size_t backslash = name.rfind('\\');
  if (backslash != std::string::npos) name.erase(0, backslash + 1);
  // The cut comes before the dot search, so a dot beyond character 259 is never found.
  if (name.size() > 259) name.resize(259);
  const size_t dot = name.rfind('.');
  // A leading dot is kept: ".cfg" stays ".cfg", while "C:\\bin\\app.exe" becomes "app".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

size_t FormatAccessViolationLine(char* out, size_t size, ULONG_PTR access_kind,
                                 ULONG_PTR address, const char* client_id,
                                 int32_t now, const char* url) {
  // With no room at all, nothing is written.
  if (!out || size == 0) return 0;
  out[0] = '\0';
  char head[512];
  int head_length = _snprintf(
      head, sizeof(head), "%s location %08Ix caused an access violation clientid[%s][%d][",
      access_kind == 0 ? "Read from" : "Write to", address,
      client_id ? client_id : "", static_cast<int>(now));
  // _snprintf reports a cut head as a negative count; the head then counts as its full buffer.
  if (head_length < 0) head_length = sizeof(head) - 1;  // cut
  head[sizeof(head) - 1] = '\0';
  static const char kTail[] = "].\r\n";
  const size_t tail_length = sizeof(kTail) - 1;
  // One character is kept for the terminator.
  const size_t capacity = size - 1;
  const char* text = url ? url : "";
  // Whatever does not fit is taken from the url, never from the line's end.
  size_t length = 0;
  // Room left for head and url once the four-character tail is set aside. With size 64, capacity
  // is 63 and head_room 59.
  const size_t head_room =
      capacity > tail_length ? capacity - tail_length : 0;
  const size_t head_copy = static_cast<size_t>(head_length) < head_room
                               ? static_cast<size_t>(head_length)
                               : head_room;
  memcpy(out, head, head_copy);
  length = head_copy;
  // The url gets only what the head left. A 70-character head with size 64 copies 59 head
  // characters, no url and the tail, for length 63.
  const size_t url_room = head_room - head_copy;
  const size_t url_length = strnlen(text, url_room);
  memcpy(out + length, text, url_length);
  length += url_length;
  // The tail is cut only when the capacity itself is under four characters: size 3 writes just
  // "].".
  const size_t tail_copy = capacity - length < tail_length ? capacity - length : tail_length;
  memcpy(out + length, kTail, tail_copy);
  length += tail_copy;
  out[length] = '\0';
  return length;
}
