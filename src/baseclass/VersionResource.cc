#include "baseclass/VersionResource.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "baseclass/TextConvert.h"

namespace {

// Copies at most |max_chars| characters and a terminator; never reads past
// the source's terminator.
void BoundedCopy(char* destination, const char* source, size_t max_chars) {
  size_t n = 0;
  while (n < max_chars && source[n]) {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = '\0';
}

VersionWords WordsOf(DWORD most_significant, DWORD least_significant) {
  // The most significant DWORD carries major (high word) and minor (low word); the least
  // significant carries build and revision. E.g. 0x00020005 and 0x00010007 give 2.5.1.7.
  VersionWords words = {HIWORD(most_significant), LOWORD(most_significant),
                        HIWORD(least_significant), LOWORD(least_significant)};
  return words;
}

bool CopyField(const char* field, char* buffer) {
  if (!buffer) return false;
  // The whole 199-byte buffer is zeroed and at most 197 characters are copied, so the text always
  // ends within the room callers provide.
  memset(buffer, 0, CVersionResource::kGetterBufferSize);
  BoundedCopy(buffer, field, CVersionResource::kGetterBufferSize - 2);
  return true;
}

}  // namespace

CVersionResource::CVersionResource(const char* path)
    : block_(nullptr),
      file_version_(),
      product_version_(),
      file_flags_(0),
      file_os_(0),
      file_type_(0),
      file_subtype_(0) {
  path_[0] = company_name_[0] = product_name_[0] = file_description_[0] = '\0';
  // A path longer than kTextSize - 2 characters is cut, and Load then asks the system about the
  // cut name.
  if (path && *path) BoundedCopy(path_, path, kTextSize - 2);
  Load();
}

// Cleared by the narrow constructor, whose load finds no path.
CVersionResource::CVersionResource(const wchar_t* path)
    : CVersionResource(static_cast<const char*>(nullptr)) {
  if (!path || !*path) return;
  std::wstring wide(path);
  // The wide path is cut to the same length the narrow constructor keeps, and LoadWide reads this
  // cut path.
  if (wide.size() > kTextSize - 2) wide.resize(kTextSize - 2);
  BoundedCopy(path_, WideStringToAnsi(wide).c_str(), kTextSize - 2);
  LoadWide(wide.c_str());
}

CVersionResource::~CVersionResource() { Release(); }

void CVersionResource::Release() {
  delete[] block_;
  block_ = nullptr;
}

bool CVersionResource::Load() {
  if (!path_[0]) return false;
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path_, &handle);
  if (size == 0 || !AllocateBlock(size)) return false;
  if (!::GetFileVersionInfoA(path_, handle, size, block_)) return false;
  return StoreBlockValues();
}

bool CVersionResource::LoadWide(const wchar_t* path) {
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
  if (size == 0 || !AllocateBlock(size)) return false;
  // The block has the same layout as the narrow call's, so the narrow
  // queries below read it alike.
  if (!::GetFileVersionInfoW(path, handle, size, block_)) return false;
  return StoreBlockValues();
}

bool CVersionResource::AllocateBlock(DWORD size) {
  // The trailing () zeros the whole block, which has one byte more than the system's reported
  // size.
  block_ = new (std::nothrow) BYTE[size + 1]();
  return block_ != nullptr;
}

bool CVersionResource::StoreBlockValues() {
  VS_FIXEDFILEINFO fixed;
  if (!ReadFixedInfo(&fixed)) return false;
  file_version_ = WordsOf(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
  product_version_ = WordsOf(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
  file_flags_ = fixed.dwFileFlags;
  file_os_ = fixed.dwFileOS;
  file_type_ = fixed.dwFileType;
  file_subtype_ = fixed.dwFileSubtype;
  ReadString("CompanyName", company_name_);
  ReadString("FileDescription", file_description_);
  ReadString("ProductName", product_name_);
  return true;
}

bool CVersionResource::ReadFixedInfo(VS_FIXEDFILEINFO* destination) const {
  if (!block_ || !destination) return false;
  void* value = nullptr;
  UINT length = 0;
  // A shorter block is no fixed information: it counts as no version.
  if (!::VerQueryValueA(block_, "\\", &value, &length) || !value ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  memcpy(destination, value, sizeof(VS_FIXEDFILEINFO));
  return true;
}

bool CVersionResource::ReadString(const char* name, char* destination) const {
  if (!block_ || !destination || !name) return false;
  destination[0] = '\0';
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueA(block_, "\\VarFileInfo\\Translation", &value, &length) ||
      !value || length < 2 * sizeof(WORD))
    return false;
  // Only the first (language, code page) pair is ever looked at.
  const WORD* pair = static_cast<const WORD*>(value);
  char query[128];
  // The pair is printed as eight hex digits, language then code page; e.g. 0x0001 and 0x0002 give
  // "00010002".
  if (_snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s", pair[0],
                pair[1], name) < 0)
    return false;
  // _snprintf does not terminate a result that fills the buffer, so the last byte is set by hand.
  query[sizeof(query) - 1] = '\0';
  if (!::VerQueryValueA(block_, query, &value, &length) || !value) return false;
  // |length| counts characters; the copy stops there or at a terminator.
  const char* text = static_cast<const char*>(value);
  size_t n = 0;
  while (n < kTextSize - 1 && n < length && text[n]) {
    destination[n] = text[n];
    ++n;
  }
  destination[n] = '\0';
  return true;
}

bool CVersionResource::GetCompanyName(char* buffer) const {
  return CopyField(company_name_, buffer);
}

bool CVersionResource::GetProductName(char* buffer) const {
  return CopyField(product_name_, buffer);
}

bool CVersionResource::GetFileDescription(char* buffer) const {
  return CopyField(file_description_, buffer);
}

int CompareVersionWords(const VersionWords& a, const VersionWords& b) {
  const WORD left[4] = {a.major, a.minor, a.build, a.revision};
  const WORD right[4] = {b.major, b.minor, b.build, b.revision};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}
