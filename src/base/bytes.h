#ifndef BASE_BYTES_H_
#define BASE_BYTES_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Copies and lengths of short texts, inline: a logging call makes several
// of each, and under Wine the run time's memcpy moves the last bytes with
// single string instructions and its strlen goes byte by byte.

namespace base {

inline bool HasZeroByte(uint64_t word) {
  return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

// The first |c| or terminating zero from |at| on (strchr that also stops
// at the end). Whole words are read only where aligned: such a word lies
// within one page, so a read past the terminator stays within memory that
// can be read, as in every run time's strlen.
inline const char* FindByteOrEnd(const char* at, char c) {
  for (; reinterpret_cast<uintptr_t>(at) % sizeof(uint64_t) != 0; ++at)
    if (*at == c || *at == '\0') return at;
  const uint64_t all_c = 0x0101010101010101ull * static_cast<unsigned char>(c);
  for (;; at += sizeof(uint64_t)) {
    uint64_t word;
    ::memcpy(&word, at, sizeof(word));
    if (HasZeroByte(word) || HasZeroByte(word ^ all_c)) break;
  }
  while (*at != c && *at != '\0') ++at;
  return at;
}

// strlen.
inline size_t TextLength(const char* text) { return FindByteOrEnd(text, '\0') - text; }

// memcpy of |size| bytes between buffers that do not overlap; longer
// copies go to the run time, whose bulk copy is fast.
inline void CopyBytes(void* to, const void* from, size_t size) {
  char* out = static_cast<char*>(to);
  const char* in = static_cast<const char*>(from);
  if (size > 256) {
    ::memcpy(out, in, size);
  } else if (size >= 8) {
    // Whole words, the last one ending where the copy ends.
    uint64_t word;
    for (size_t at = 0; at + 8 < size; at += 8) {
      ::memcpy(&word, in + at, 8);
      ::memcpy(out + at, &word, 8);
    }
    ::memcpy(&word, in + size - 8, 8);
    ::memcpy(out + size - 8, &word, 8);
  } else if (size >= 4) {
    uint32_t head, tail;
    ::memcpy(&head, in, 4);
    ::memcpy(&tail, in + size - 4, 4);
    ::memcpy(out, &head, 4);
    ::memcpy(out + size - 4, &tail, 4);
  } else {
    for (size_t at = 0; at < size; ++at) out[at] = in[at];
  }
}

}  // namespace base

#endif  // BASE_BYTES_H_
